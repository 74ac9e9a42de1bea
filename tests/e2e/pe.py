"""Just enough of the PE32+ format for the rig: headers, sections, the image as the loader maps it."""

import struct
from dataclasses import dataclass

IMAGE_SCN_MEM_WRITE = 0x80000000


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
