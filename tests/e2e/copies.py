"""The files a run's folder may hold beside the game, Vellorin.asi and E2ECheck.dll: further
copies of Vellorin.asi, one of them under another version, and the other mod (othermod.cpp).
The checker's tests (tests/check) lay out install folders from the same kinds.
"""

import struct

import pe

ASI, OTHER_VERSION, OTHER_MOD = "asi", "asi-other-version", "other-mod"
SITE_MOD = "site-mod"  # sitemod.cpp: the mod that hooks a game place
FIXED_INFO = struct.pack("<I", 0xFEEF04BD)  # VS_FIXEDFILEINFO's signature


def version_of(data):
    """The "major.minor" of a DLL's version resource (its VS_FIXEDFILEINFO)."""
    rsrc = _resource_section(data)
    at = data.index(FIXED_INFO, rsrc.raw_offset, rsrc.raw_offset + rsrc.raw_size)
    file_ms = struct.unpack_from("<I", data, at + 8)[0]
    return f"{file_ms >> 16}.{file_ms & 0xFFFF}"


def other_version(data):
    """data (a build of Vellorin.asi) with another minor version in its version resource: the
    numbers of its VS_FIXEDFILEINFO and its FileVersion and ProductVersion strings. The code and
    every other byte stay the same, so the copy behaves as the build does."""
    data = bytearray(data)
    rsrc = _resource_section(data)
    begin, end = rsrc.raw_offset, rsrc.raw_offset + rsrc.raw_size
    old = version_of(bytes(data))
    major, minor = (int(n) for n in old.split("."))
    new_minor = minor - 1 if minor > 0 and len(str(minor - 1)) == len(str(minor)) else minor + 1
    new = f"{major}.{new_minor}"
    if len(new) != len(old):
        raise ValueError(f"no version of the same length as {old}")
    at = data.index(FIXED_INFO, begin, end)
    for field in (8, 16):  # dwFileVersionMS, dwProductVersionMS
        struct.pack_into("<I", data, at + field, (major << 16) | new_minor)
    old_text, new_text = (v.encode("utf-16-le") + b"\0\0" for v in (old, new))
    section = bytes(data[begin:end])
    if section.count(old_text) != 2:
        raise ValueError(f"the version resource holds '{old}' {section.count(old_text)} times, not twice")
    data[begin:end] = section.replace(old_text, new_text)
    return bytes(data)


def _resource_section(data):
    image = pe.Image(bytes(data))
    found = [s for s in image.sections if s.name == ".rsrc"]
    if not found:
        raise ValueError("no .rsrc section")
    return found[0]


def contents(kind, asi, other_mod, site_mod=None):
    """The bytes of a file of that kind, from the build's Vellorin.asi, E2EOtherMod.dll and
    E2ESiteMod.dll."""
    source = other_mod if kind == OTHER_MOD else site_mod if kind == SITE_MOD else asi
    with open(source, "rb") as f:
        data = f.read()
    return other_version(data) if kind == OTHER_VERSION else data
