#!/usr/bin/python3
"""Reads the "Cuemark Data" stream of a compound file with olefile.

    check_stream.py FILE ROOT_ID SIZE     the stream holds SIZE bytes and starts
                                          with a version 3 record of ROOT_ID
    check_stream.py FILE OTHER            both files hold the same stream bytes
"""
import struct
import sys

import olefile


def cuemark_data(path):
    if not olefile.isOleFile(path):
        sys.exit(f"{path}: not a compound file")
    with olefile.OleFileIO(path) as ole:
        if not ole.exists("Cuemark Data"):
            sys.exit(f"{path}: no stream 'Cuemark Data' (has {ole.listdir()})")
        return ole.openstream("Cuemark Data").read()


def main():
    data = cuemark_data(sys.argv[1])
    if len(sys.argv) == 4:
        root_id, size = int(sys.argv[2]), int(sys.argv[3])
        if len(data) != size:
            sys.exit(f"{sys.argv[1]}: 'Cuemark Data' holds {len(data)} bytes, not {size}")
        version, stored_id = struct.unpack_from("<Ii", data)
        if (version, stored_id) != (3, root_id):
            sys.exit(f"{sys.argv[1]}: record version {version} of {stored_id}, "
                     f"not version 3 of {root_id}")
    elif len(sys.argv) == 3:
        other = cuemark_data(sys.argv[2])
        if data != other:
            at = next((i for i, (a, b) in enumerate(zip(data, other)) if a != b),
                      min(len(data), len(other)))
            sys.exit(f"'Cuemark Data' of {sys.argv[1]} ({len(data)} bytes) and "
                     f"{sys.argv[2]} ({len(other)} bytes) differ from byte {at}")
    else:
        sys.exit(__doc__)
    print("olefile: ok")


main()
