#!/bin/sh
# Checks the dynamic symbol table of a shared library.
#   check_exports.sh module NM libcuemark.so
#     exactly the server entry points, the translators, CHECK_FAILURE and the
#     type information of the exception family, nothing else
#   check_exports.sh win32 NM libcuemark_win32.so
#     at least the platform functions that the module and hosts call, each a
#     function with C linkage
#   check_exports.sh dll OBJDUMP CUEMARK.dll
#     the server entry points, the translators and CHECK_FAILURE, and beyond
#     them only what the exception family exports for sibling libraries (its
#     class records, type information and virtual tables)
set -u
mode=$1
nm=$2
library=$3

if [ "$mode" = dll ]; then
    # The names of the export table, one a line, as objdump -p lists them.
    names=$("$nm" -p "$library" | tr -d '\r' |
        awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
             on && /^[[:space:]]*$/ { on = 0 }
             on { print $NF }' | sort) || {
        echo "cannot read the export table of $library" >&2
        exit 1
    }
    entries='DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer
TranslateArchiveException TranslateException TranslateFileException _Z13CHECK_FAILUREl'
    failed=0
    for name in $entries; do
        if ! printf '%s\n' "$names" | grep -qx "$name"; then
            echo "missing export: $name" >&2
            failed=1
        fi
    done
    extra=$(printf '%s\n' "$names" | grep -vxF "$(printf '%s\n' $entries)" |
        grep -vE '^_Z(N|NK|TI|TS|TV)[0-9]+(cVelk[A-Za-z]*Exception|cCuemarkException)')
    if [ -n "$extra" ]; then
        echo "exported beyond the module's interface:" >&2
        printf '  %s\n' $extra >&2
        failed=1
    fi
    exit $failed
fi

symbols=$("$nm" -D --defined-only "$library" | awk 'NF >= 3 { print $2, $3 }') || {
    echo "cannot read the symbols of $library" >&2
    exit 1
}
failed=0

# Fails unless the library defines name as a function (type T).
require_function() {
    if ! printf '%s\n' "$symbols" | grep -qx "T $1"; then
        echo "missing function: $1" >&2
        failed=1
    fi
}

require_symbol() {
    if ! printf '%s\n' "$symbols" | awk '{ print $2 }' | grep -qx "$1"; then
        echo "missing symbol: $1" >&2
        failed=1
    fi
}

case $mode in
module)
    entries='DllGetClassObject DllCanUnloadNow DllRegisterServer DllUnregisterServer
TranslateException TranslateFileException TranslateArchiveException _Z13CHECK_FAILUREi'
    for name in $entries; do
        require_function "$name"
    done
    # A sibling library catches cVelkBaseException* and cCuemarkException*.
    for name in _ZTI18cVelkBaseException _ZTS18cVelkBaseException \
                _ZTI17cCuemarkException _ZTS17cCuemarkException; do
        require_symbol "$name"
    done
    extra=$(printf '%s\n' "$symbols" | awk '{ print $2 }' |
        grep -vxF "$(printf '%s\n' $entries)" |
        grep -vxE '_ZT[IS]P?[0-9]+(cVelk[A-Za-z]*Exception|cCuemarkException)')
    if [ -n "$extra" ]; then
        echo "exported beyond the module's interface:" >&2
        printf '  %s\n' $extra >&2
        failed=1
    fi
    ;;
win32)
    for name in CoInitialize CoInitializeEx CoUninitialize CoGetClassObject CoCreateInstance \
        CoRegisterClassObject CoRevokeClassObject CoTaskMemAlloc CoTaskMemFree \
        StringFromGUID2 CLSIDFromString \
        SysAllocString SysAllocStringLen SysReAllocString SysReAllocStringLen SysFreeString \
        SysStringLen SysStringByteLen VariantInit VariantClear VariantCopy \
        CreateStreamOnHGlobal StgCreateDocfile StgOpenStorage ReadClassStm WriteClassStm \
        OleSaveToStream OleLoadFromStream \
        RegOpenKeyA RegOpenKeyExA RegCreateKeyA RegCreateKeyExA RegSetValueA RegSetValueExA \
        RegQueryValueA RegQueryValueExA RegEnumKeyExA RegDeleteKeyA RegCloseKey \
        MultiByteToWideChar WideCharToMultiByte FormatMessageA GetUserDefaultLCID MessageBoxA; do
        require_function "$name"
    done
    ;;
*)
    echo "unknown mode: $mode" >&2
    exit 2
    ;;
esac

exit $failed
