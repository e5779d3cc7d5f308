// The meaning of every result the library and its platform return, for hosts and
// tools that report failures: ResultMeaning(0x804D000F) is "no room: the ordered
// sub-event list allows no overlap at that time", DescribeResult gives the value,
// its name and its meaning on one line. Header-only; nothing is exported.
#pragma once

#include <cstdio>
#include <string>

#include "cuemark/results.h"

namespace cuemark {
namespace detail {

struct ResultText {
    uint32_t value;
    const char* name;
    const char* meaning;
};

// Codes that the library composes with its facility: (failure << 31) | code | 0x004D0000.
inline const ResultText* FindLibraryResult(uint32_t value) {
    static const ResultText kTexts[] = {
        {(uint32_t)CM_S_OK, "CM_S_OK", "done"},
        {(uint32_t)CM_S_UNCHANGED, "CM_S_UNCHANGED", "refused, left unchanged, or not found"},
        {(uint32_t)CM_S_TARGETGONE, "CM_S_TARGETGONE",
         "the link's target no longer exists; the link was dropped"},
        {(uint32_t)CM_E_NOMEMORYDATA, "CM_E_NOMEMORYDATA",
         "the client data block could not be allocated; the cuemark holds no data"},
        {(uint32_t)CM_S_NOTATINDEX, "CM_S_NOTATINDEX", "nothing at that index"},
        {(uint32_t)CM_E_FAIL, "CM_E_FAIL",
         "failed without a specific code: a damaged, truncated or foreign saved record, "
         "or a failure of the class library"},
        {(uint32_t)CM_E_OTHERFAILURE, "CM_E_OTHERFAILURE",
         "the sub-event list failed for a reason other than memory"},
        {(uint32_t)CM_E_EMPTYPLACE, "CM_E_EMPTYPLACE",
         "file not found, or an empty child place (SwapChildren)"},
        {(uint32_t)CM_E_DUPLICATEID, "CM_E_DUPLICATEID",
         "a cuemark with the same ID is already in the list"},
        {(uint32_t)CM_E_IDINLIST, "CM_E_IDINLIST",
         "the cuemark's ID clashes in the sub-event list and no new ID resolves it "
         "(the cuemark is already in that list)"},
        {(uint32_t)CM_E_NOTINLIST, "CM_E_NOTINLIST", "the cuemark is not in the sub-event list"},
        {(uint32_t)CM_E_OUTOFMEMORY, "CM_E_OUTOFMEMORY or CM_E_NOPARENT",
         "out of memory, or (GetParent) the cuemark has no parent"},
        {(uint32_t)CM_E_NOROOM, "CM_E_NOROOM",
         "no room: the ordered sub-event list allows no overlap at that time"},
        {(uint32_t)CM_E_NOPARENTTIMING, "CM_E_NOPARENTTIMING",
         "the cuemark inherits its timing but has no parent"},
        {(uint32_t)CM_E_BADINDEX, "CM_E_BADINDEX", "index outside the array"},
        {(uint32_t)CM_E_NOTIMPL, "CM_E_NOTIMPL", "not implemented"},
        {(uint32_t)CM_E_NOINTERFACE, "CM_E_NOINTERFACE",
         "the object is not a cuemark of this module, or lacks the interface asked for"},
        {(uint32_t)CM_E_NULLPOINTER, "CM_E_NULLPOINTER", "a NULL pointer where one is needed"},
    };
    for (const ResultText& t : kTexts)
        if (t.value == value)
            return &t;
    return nullptr;
}

// Windows system error numbers, which the library's failures carry as their code
// (a file failure of the class library: 0x804D0027 is "disk full") and which are
// the low word of the platform's storage and Windows results.
inline const char* FindSystemError(uint32_t code) {
    static const struct {
        uint32_t code;
        const char* meaning;
    } kTexts[] = {
        {1, "invalid function"},
        {2, "file not found"},
        {3, "path not found"},
        {4, "too many open files"},
        {5, "access denied"},
        {6, "invalid handle"},
        {8, "not enough memory"},
        {13, "invalid data"},
        {14, "out of memory"},
        {25, "seek error"},
        {29, "write fault"},
        {30, "read fault"},
        {32, "sharing violation"},
        {33, "lock violation"},
        {38, "end of file"},
        {39, "disk full"},
        {62, "directory full"},
        {87, "invalid parameter"},
        {112, "disk full"},
        {145, "directory not empty"},
        {161, "bad path"},
        {192, "invalid file"},
        {1003, "the operation could not be completed"},
        {1117, "device input/output error"},
        {1812, "a resource of the module was not found"},
    };
    for (const auto& t : kTexts)
        if (t.code == code)
            return t.meaning;
    return nullptr;
}

// Standard COM, OLE, storage and automation results.
inline const ResultText* FindPlatformResult(uint32_t value) {
    static const ResultText kTexts[] = {
        {0x00000000u, "S_OK", "done"},
        {0x00000001u, "S_FALSE", "done, answer false or nothing to hand out"},
        {0x80004001u, "E_NOTIMPL", "not implemented"},
        {0x80004002u, "E_NOINTERFACE", "the object does not have that interface"},
        {0x80004003u, "E_POINTER", "invalid pointer, or nothing to give"},
        {0x80004004u, "E_ABORT", "aborted"},
        {0x80004005u, "E_FAIL", "unspecified failure"},
        {0x8000FFFFu, "E_UNEXPECTED", "unexpected call in this state"},
        {0x80070005u, "E_ACCESSDENIED", "access denied"},
        {0x80070006u, "E_HANDLE", "invalid handle"},
        {0x8007000Eu, "E_OUTOFMEMORY", "out of memory"},
        {0x80070057u, "E_INVALIDARG", "invalid argument"},
        {0x80040110u, "CLASS_E_NOAGGREGATION", "the class does not support aggregation"},
        {0x80040111u, "CLASS_E_CLASSNOTAVAILABLE", "the module does not supply that class"},
        {0x80040150u, "REGDB_E_READREGDB", "the registry could not be read"},
        {0x80040154u, "REGDB_E_CLASSNOTREG", "the class is not registered"},
        {0x800401F1u, "CO_E_ALREADYINITIALIZED", "the object is already initialized"},
        {0x800401F3u, "CO_E_CLASSSTRING", "invalid class string"},
        {0x800401F8u, "CO_E_DLLNOTFOUND", "the module could not be loaded"},
        {0x800401F9u, "CO_E_ERRORINDLL", "the module has no class object entry"},
        {0x800401FBu, "CO_E_OBJNOTREG", "the object is not registered"},
        {0x80030001u, "STG_E_INVALIDFUNCTION", "the storage does not support this function"},
        {0x80030002u, "STG_E_FILENOTFOUND", "the file or element does not exist"},
        {0x80030003u, "STG_E_PATHNOTFOUND", "the path does not exist"},
        {0x80030004u, "STG_E_TOOMANYOPENFILES", "too many open files"},
        {0x80030005u, "STG_E_ACCESSDENIED", "access denied"},
        {0x80030006u, "STG_E_INVALIDHANDLE", "invalid handle"},
        {0x80030008u, "STG_E_INSUFFICIENTMEMORY", "out of memory"},
        {0x80030009u, "STG_E_INVALIDPOINTER", "invalid pointer"},
        {0x80030012u, "STG_E_NOMOREFILES", "no more entries"},
        {0x80030013u, "STG_E_DISKISWRITEPROTECTED", "the disk is write-protected"},
        {0x80030019u, "STG_E_SEEKERROR", "seek error"},
        {0x8003001Du, "STG_E_WRITEFAULT", "write fault"},
        {0x8003001Eu, "STG_E_READFAULT", "read fault: the storage has no readable cuemark data"},
        {0x80030020u, "STG_E_SHAREVIOLATION", "sharing violation: the element is already open"},
        {0x80030021u, "STG_E_LOCKVIOLATION", "lock violation"},
        {0x80030050u, "STG_E_FILEALREADYEXISTS", "the file or element already exists"},
        {0x80030057u, "STG_E_INVALIDPARAMETER", "invalid parameter"},
        {0x80030070u, "STG_E_MEDIUMFULL", "the disk is full"},
        {0x800300FAu, "STG_E_ABNORMALAPIEXIT", "the storage call ended abnormally"},
        {0x800300FBu, "STG_E_INVALIDHEADER", "not a compound file: its header is invalid"},
        {0x800300FCu, "STG_E_INVALIDNAME", "invalid name"},
        {0x800300FDu, "STG_E_UNKNOWN", "unknown storage failure"},
        {0x800300FEu, "STG_E_UNIMPLEMENTEDFUNCTION", "the storage function is not implemented"},
        {0x800300FFu, "STG_E_INVALIDFLAG", "invalid access flags"},
        {0x80030100u, "STG_E_INUSE", "the element is in use"},
        {0x80030101u, "STG_E_NOTCURRENT", "the storage changed since it was opened"},
        {0x80030102u, "STG_E_REVERTED", "the element was reverted or its storage released"},
        {0x80030103u, "STG_E_CANTSAVE", "the element cannot be saved"},
        {0x80030104u, "STG_E_OLDFORMAT", "the compound file has an old format"},
        {0x80030105u, "STG_E_OLDDLL", "the compound file needs a newer implementation"},
        {0x80030106u, "STG_E_SHAREREQUIRED", "file sharing is required"},
        {0x80030107u, "STG_E_NOTFILEBASEDSTORAGE", "the storage is not based on a file"},
        {0x80030108u, "STG_E_EXTANTMARSHALLINGS", "the storage is still marshalled"},
        {0x80030109u, "STG_E_DOCFILECORRUPT", "the compound file is damaged"},
        {0x80030201u, "STG_E_INCOMPLETE", "the compound file is incomplete"},
        {0x80030202u, "STG_E_TERMINATED", "the storage operation was ended"},
        {0x80020001u, "DISP_E_UNKNOWNINTERFACE", "unknown interface"},
        {0x80020003u, "DISP_E_MEMBERNOTFOUND", "member not found"},
        {0x80020004u, "DISP_E_PARAMNOTFOUND", "parameter not found"},
        {0x80020005u, "DISP_E_TYPEMISMATCH", "type mismatch"},
        {0x80020006u, "DISP_E_UNKNOWNNAME", "unknown name"},
        {0x80020007u, "DISP_E_NONAMEDARGS", "named arguments are not supported"},
        {0x80020008u, "DISP_E_BADVARTYPE", "bad variant type"},
        {0x80020009u, "DISP_E_EXCEPTION", "the method raised an exception"},
        {0x8002000Bu, "DISP_E_BADINDEX", "index out of range"},
        {0x8002000Cu, "DISP_E_UNKNOWNLCID", "unknown locale"},
        {0x8002000Eu, "DISP_E_BADPARAMCOUNT", "wrong number of parameters"},
        {0x8002802Bu, "TYPE_E_ELEMENTNOTFOUND", "element not found"},
    };
    for (const ResultText& t : kTexts)
        if (t.value == value)
            return &t;
    return nullptr;
}

// The entry for a result: the library's own codes first, then the platform's.
inline const ResultText* FindResult(HRESULT hr) {
    const ResultText* pText = FindLibraryResult((uint32_t)hr);
    return pText ? pText : FindPlatformResult((uint32_t)hr);
}

}  // namespace detail

// The symbolic name of a result ("STG_E_FILENOTFOUND", "CM_E_NOROOM"), or an empty
// string for a value without one.
inline std::string ResultName(HRESULT hr) {
    const detail::ResultText* pText = detail::FindResult(hr);
    return pText && pText->name ? pText->name : "";
}

// What a result means, for every value: known values have their own text, a
// failure of the library carrying a system error number says that error, and a
// platform result carried whole through the library (its facility OR-ed with
// 0x4D, so that E_OUTOFMEMORY reads 0x804F000E) is read by its low word.
inline std::string ResultMeaning(HRESULT hr) {
    if (const detail::ResultText* pText = detail::FindResult(hr))
        return pText->meaning;
    const uint32_t value = (uint32_t)hr;
    const uint32_t facility = (value >> 16) & 0x7FFF;
    const uint32_t code = value & 0xFFFF;
    const bool bFailed = (value & 0x80000000u) != 0;
    const char* pszSystem = detail::FindSystemError(code);
    if (bFailed && facility == FACILITY_CUEMARK) {
        // A system error number, or the low word of a COM result without facility.
        if (pszSystem)
            return pszSystem;
        if (const detail::ResultText* pCom = detail::FindPlatformResult(0x80000000u | code))
            return std::string("a platform failure carried through the library: ") +
                   pCom->meaning;
    }
    if (bFailed && facility != FACILITY_CUEMARK &&
        (facility & FACILITY_CUEMARK) == FACILITY_CUEMARK) {
        // A platform result carried whole: its low word is what it says.
        const detail::ResultText* pInner = detail::FindPlatformResult(0x80000000u | code);
        std::string text = "a platform failure carried through the library";
        if (pszSystem)
            text += std::string(": ") + pszSystem;
        else if (pInner)
            text += std::string(": ") + pInner->meaning;
        return text;
    }
    char buffer[96];
    if (facility == FACILITY_CUEMARK)
        std::snprintf(buffer, sizeof buffer, "%s of the library with code %u",
                      bFailed ? "failure" : "success", (unsigned)code);
    else
        std::snprintf(buffer, sizeof buffer, "%s result, facility %u, code %u",
                      bFailed ? "failure" : "success", (unsigned)facility, (unsigned)code);
    return buffer;
}

// One line for messages: "0x804D000F CM_E_NOROOM: no room: ...".
inline std::string DescribeResult(HRESULT hr) {
    char value[16];
    std::snprintf(value, sizeof value, "0x%08X", (unsigned)(uint32_t)hr);
    const std::string name = ResultName(hr);
    return std::string(value) + (name.empty() ? "" : " " + name) + ": " + ResultMeaning(hr);
}

}  // namespace cuemark
