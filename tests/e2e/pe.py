"""Just enough of the PE32+ format for the rig: headers, sections, the image as the loader maps it."""

import struct
from dataclasses import dataclass

IMAGE_SCN_MEM_WRITE = 0x80000000
IMAGE_SCN_MEM_READ = 0x40000000


@dataclass
class Section:
    name: str
    rva: int
    virtual_size: int
    raw_offset: int
    raw_size: int
    characteristics: int

    @property
    def writable(self):
        return bool(self.characteristics & IMAGE_SCN_MEM_WRITE)

    @property
    def readable(self):
        return bool(self.characteristics & IMAGE_SCN_MEM_READ)


class Image:
    def __init__(self, data: bytes):
        self.data = data
        self.nt = struct.unpack_from("<I", data, 0x3C)[0]
        if data[self.nt:self.nt + 4] != b"PE\0\0":
            raise ValueError("not a PE image")
        sections, optional_size = struct.unpack_from("<H12xH", data, self.nt + 6)
        optional = self.nt + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x20B:
            raise ValueError("not PE32+")
        self.image_base = struct.unpack_from("<Q", data, optional + 24)[0]
        self.size_of_image, self.size_of_headers = struct.unpack_from("<II", data, optional + 56)
        self.sections = []
        for i in range(sections):
            at = optional + optional_size + 40 * i
            name, vsize, rva, rsize, roffset = struct.unpack_from("<8sIIII", data, at)
            characteristics = struct.unpack_from("<I", data, at + 36)[0]
            self.sections.append(Section(name.rstrip(b"\0").decode(), rva, vsize, roffset, rsize,
                                         characteristics))

    @staticmethod
    def load(path):
        with open(path, "rb") as f:
            return Image(f.read())

    @property
    def timestamp_offset(self):
        return self.nt + 8

    def mapped(self) -> bytearray:
        """The image as loaded: headers at 0, each section at its RVA, zeros elsewhere."""
        image = bytearray(self.size_of_image)
        image[:self.size_of_headers] = self.data[:self.size_of_headers]
        for s in self.sections:
            n = min(s.raw_size, s.virtual_size)
            image[s.rva:s.rva + n] = self.data[s.raw_offset:s.raw_offset + n]
        return image


def symbols(nm, path):
    """Name -> address of every symbol in the image's COFF symbol table."""
    import subprocess
    out = subprocess.run([nm, path], check=True, capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table.setdefault(parts[2], int(parts[0], 16))
    return table


def describe(address, symbols):
    """address as label+offset from the nearest label at or below it."""
    best = max(((a, n) for n, a in symbols.items() if a <= address and not n.startswith(".")),
               default=None)
    return f"{best[1]}+{address - best[0]:#x}" if best else f"{address:#x}"


def add_section(data, content, characteristics, imports=None):
    """The image file with one more section, holding content, behind the others; and that
    section's RVA. imports: an offset in content that the import directory then names."""
    data = bytearray(data)
    nt = struct.unpack_from("<I", data, 0x3C)[0]
    optional = nt + 24
    count, optional_size = struct.unpack_from("<H12xH", data, nt + 6)
    table = optional + optional_size
    section_alignment, file_alignment = struct.unpack_from("<II", data, optional + 32)
    size_of_image, size_of_headers = struct.unpack_from("<II", data, optional + 56)
    if table + 40 * (count + 1) > size_of_headers:
        raise ValueError("no room for one more section header")
    raw = -(-len(data) // file_alignment) * file_alignment
    raw_size = -(-len(content) // file_alignment) * file_alignment
    data[table + 40 * count:table + 40 * (count + 1)] = struct.pack(
        "<8sIIIIIIHHI", b".extra", len(content), size_of_image, raw_size, raw, 0, 0, 0, 0, characteristics)
    struct.pack_into("<H", data, nt + 6, count + 1)
    struct.pack_into("<I", data, optional + 56,
                     size_of_image + -(-len(content) // section_alignment) * section_alignment)
    if imports is not None:
        struct.pack_into("<II", data, optional + 112 + 8, size_of_image + imports, 20)
    return bytes(data).ljust(raw, b"\0") + bytes(content).ljust(raw_size, b"\0"), size_of_image
