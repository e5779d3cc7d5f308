"""Writes a compound file from a TREE (the format compound_tool reads) by the
format's own rules, independently of the platform's writer, in a layout of
its own: the FAT and DIFAT first, then the directory, the mini FAT, the mini
stream and the large streams.

    write_compound.py OUT --version 3|4 [--fat-sectors N] < TREE

--fat-sectors gives the file more FAT sectors than it needs (the extra ones
list free sectors), so that a small file has a DIFAT beyond the header's 109
entries.
"""
import argparse
import struct
import sys
import uuid

ENDOFCHAIN, FREESECT, FATSECT, DIFSECT, NOSTREAM = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD, 0xFFFFFFFC, 0xFFFFFFFF
CUTOFF, MINI = 4096, 64


def pattern(size, seed):
    return bytes((seed + 131 * i + (i >> 9)) & 0xFF for i in range(size))


def name_key(name):
    """The format's order; names it holds to be one by their code points."""
    return (len(name.encode("utf-16-le")), name.upper(), name)


class Node:
    def __init__(self, name, kind, clsid=b"\0" * 16, state=0, data=b""):
        self.name, self.kind, self.clsid, self.state, self.data = name, kind, clsid, state, data
        self.children = {}
        self.left = self.right = self.child = NOSTREAM
        self.color = 1
        self.start, self.size = ENDOFCHAIN, len(data)


def read_tree(lines):
    root = Node("Root Entry", 5)
    for line in lines:
        f = line.rstrip("\n").split("\t")
        if f == [""]:
            continue
        if f[0] == "R":
            root.clsid, root.state = uuid.UUID(f[1]).bytes_le, int(f[2], 16)
            continue
        parts = f[1].split("/")
        at = root
        for part in parts[:-1]:
            at = at.children.setdefault(part, Node(part, 1))
        if f[0] == "S":
            node = at.children.setdefault(parts[-1], Node(parts[-1], 1))
            node.clsid, node.state = uuid.UUID(f[2]).bytes_le, int(f[3], 16)
        else:
            at.children[parts[-1]] = Node(parts[-1], 2, data=pattern(int(f[2]), int(f[3])))
    return root


def link(siblings, depth, red_depth):
    """A balanced tree on the lower middle: red at the deepest level when it
    is not full."""
    if not siblings:
        return None
    mid = (len(siblings) - 1) // 2
    node = siblings[mid]
    node.color = 0 if depth == red_depth else 1
    left = link(siblings[:mid], depth + 1, red_depth)
    right = link(siblings[mid + 1:], depth + 1, red_depth)
    node.left = left.id if left else NOSTREAM
    node.right = right.id if right else NOSTREAM
    return node


def number(root):
    entries, queue = [root], [root]
    root.id = 0
    while queue:
        node = queue.pop(0)
        kids = sorted(node.children.values(), key=lambda n: name_key(n.name))
        for kid in kids:
            kid.id = len(entries)
            entries.append(kid)
            queue.append(kid)
        height = len(kids).bit_length() - 1
        full = len(kids) == (1 << (height + 1)) - 1
        top = link(kids, 0, -1 if full else height)
        node.child = top.id if top else NOSTREAM
    return entries


def write(out, tree_lines, version, fat_sectors):
    ss = 512 if version == 3 else 4096
    per = ss // 4
    entries = number(read_tree(tree_lines))
    streams = [e for e in entries if e.kind == 2 and e.size > 0]
    small = [e for e in streams if e.size < CUTOFF]
    large = [e for e in streams if e.size >= CUTOFF]

    mini_fat, mini = [], bytearray()
    for e in small:
        e.start = len(mini_fat)
        n = -(-e.size // MINI)
        mini_fat += [e.start + i + 1 for i in range(n - 1)] + [ENDOFCHAIN]
        mini += e.data + b"\0" * (n * MINI - e.size)
    root = entries[0]
    root.size = len(mini)

    def sectors(cb):
        return -(-cb // ss)

    dir_n = sectors(len(entries) * 128)
    minifat_n = sectors(len(mini_fat) * 4)
    body = dir_n + minifat_n + sectors(len(mini)) + sum(sectors(e.size) for e in large)
    nfat = 1
    while True:
        ndif = max(0, -(-(nfat - 109) // (per - 1)))
        if nfat * per >= body + nfat + ndif:
            break
        nfat += 1
    nfat = max(nfat, fat_sectors)
    ndif = max(0, -(-(nfat - 109) // (per - 1)))

    fat = {}
    next_sector = 0

    def run(n, marker=None):
        nonlocal next_sector
        first = next_sector
        for i in range(n):
            fat[first + i] = marker if marker is not None else (first + i + 1 if i + 1 < n else ENDOFCHAIN)
        next_sector += n
        return first

    fat_first = run(nfat, FATSECT)
    dif_first = run(ndif, DIFSECT)
    dir_first = run(dir_n)
    minifat_first = run(minifat_n) if minifat_n else ENDOFCHAIN
    if mini:
        root.start = run(sectors(len(mini)))
    for e in large:
        e.start = run(sectors(e.size))
    total = next_sector

    image = bytearray(ss * (1 + total))

    def sector(n):
        return ss * (n + 1)

    fat_table = [fat.get(i, FREESECT) for i in range(nfat * per)]
    image[sector(fat_first):sector(fat_first) + nfat * ss] = struct.pack("<%dI" % len(fat_table), *fat_table)
    fat_list = list(range(fat_first, fat_first + nfat))
    rest = fat_list[109:]
    for i in range(ndif):
        chunk = rest[i * (per - 1):(i + 1) * (per - 1)]
        chunk += [FREESECT] * (per - 1 - len(chunk))
        chunk.append(dif_first + i + 1 if i + 1 < ndif else ENDOFCHAIN)
        image[sector(dif_first + i):sector(dif_first + i) + ss] = struct.pack("<%dI" % per, *chunk)

    d = bytearray(dir_n * ss)
    for i, e in enumerate(entries):
        name = e.name.encode("utf-16-le")
        p = i * 128
        d[p:p + len(name)] = name
        struct.pack_into("<HBBIII", d, p + 64, len(name) + 2, e.kind, e.color, e.left, e.right, e.child)
        d[p + 80:p + 96] = e.clsid
        struct.pack_into("<I", d, p + 96, e.state)
        if e.kind != 1:
            struct.pack_into("<IQ", d, p + 116, e.start, e.size)
    for i in range(len(entries), dir_n * ss // 128):
        struct.pack_into("<III", d, i * 128 + 68, NOSTREAM, NOSTREAM, NOSTREAM)
    image[sector(dir_first):sector(dir_first) + len(d)] = d
    if minifat_n:
        table = mini_fat + [FREESECT] * (minifat_n * per - len(mini_fat))
        image[sector(minifat_first):sector(minifat_first) + minifat_n * ss] = struct.pack("<%dI" % len(table), *table)
    if mini:
        image[sector(root.start):sector(root.start) + len(mini)] = mini
    for e in large:
        image[sector(e.start):sector(e.start) + e.size] = e.data

    header = bytearray(512)
    header[0:8] = bytes.fromhex("D0CF11E0A1B11AE1")
    struct.pack_into("<HHHHH", header, 24, 0x3E, version, 0xFFFE, 9 if version == 3 else 12, 6)
    struct.pack_into("<9I", header, 40, dir_n if version == 4 else 0, nfat, dir_first, 0, CUTOFF,
                     minifat_first, minifat_n, dif_first if ndif else ENDOFCHAIN, ndif)
    head = fat_list[:109] + [FREESECT] * (109 - min(109, nfat))
    struct.pack_into("<109I", header, 76, *head)
    image[0:512] = header
    with open(out, "wb") as f:
        f.write(image)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--version", type=int, choices=(3, 4), default=3)
    parser.add_argument("--fat-sectors", type=int, default=0)
    args = parser.parse_args()
    write(args.out, sys.stdin.readlines(), args.version, args.fat_sectors)


if __name__ == "__main__":
    main()
