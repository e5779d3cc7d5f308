// Run-time class records of the exception family. GetRuntimeClass is each
// class's first virtual function defined out of line, so this file holds the
// classes' virtual tables and type information, which the module exports.
#include "errors/exceptions.h"

IMPLEMENT_DYNAMIC(cVelkBaseException, CObject)
IMPLEMENT_DYNAMIC(cVelkFileException, cVelkBaseException)
IMPLEMENT_DYNAMIC(cVelkResourceException, cVelkBaseException)
IMPLEMENT_DYNAMIC(cVelkUserException, cVelkBaseException)
IMPLEMENT_DYNAMIC(cVelkDBException, cVelkBaseException)
IMPLEMENT_DYNAMIC(cVelkOleException, cVelkBaseException)
IMPLEMENT_DYNAMIC(cVelkOleDispatchException, cVelkBaseException)
IMPLEMENT_DYNAMIC(cVelkMemoryException, cVelkBaseException)
IMPLEMENT_DYNAMIC(cVelkArchiveException, cVelkBaseException)
IMPLEMENT_DYNAMIC(cVelkNotSupportedException, cVelkBaseException)
IMPLEMENT_DYNAMIC(cCuemarkException, cVelkUserException)
