// The standard interface identifiers.
#include <windows.h>

#define DEFINE_OLEGUID(name, l)                                                  \
    extern "C" WIN32API const IID name = {(l), 0x0000, 0x0000,                   \
                                          {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}

extern "C" WIN32API const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
DEFINE_OLEGUID(IID_IUnknown, 0x00000000);
DEFINE_OLEGUID(IID_IClassFactory, 0x00000001);
DEFINE_OLEGUID(IID_IStorage, 0x0000000B);
DEFINE_OLEGUID(IID_IStream, 0x0000000C);
DEFINE_OLEGUID(IID_IEnumSTATSTG, 0x0000000D);
DEFINE_OLEGUID(IID_IPersistStream, 0x00000109);
DEFINE_OLEGUID(IID_IPersistStorage, 0x0000010A);
DEFINE_OLEGUID(IID_IPersist, 0x0000010C);
DEFINE_OLEGUID(IID_IDispatch, 0x00020400);
extern "C" WIN32API const IID IID_ISequentialStream = {
    0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
