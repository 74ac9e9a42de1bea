"""A game update as a linker makes it, for the checker's "updated" tests.

A block of an image's code is copied to another address and edited there; every rel8 and rel32
jump, call or loop and every RIP-relative operand in it is re-aimed at what it reached before
(at its new place where it reached into the block, at the same address where it reached out of
it), as a linker does when it moves code. objdump, not the checker's own decoder, says where
the instructions and their operands lie, and reads the result back: each re-aimed operand must
reach its target there.

An edit is a list of pieces, laid out one after the other:
  keep(a, b)           bytes a .. b - 1 of the block as they were (their operands re-aimed); b
                       None: to the block's end
  new(text, target)    new bytes: hexadecimal, with "rel8", "rel32" or "disp32" once for an
                       operand that reaches target, an absolute address, or old(o): where block
                       offset o lies in the update
"""

import os
import re
import struct
import subprocess
import tempfile
from dataclasses import dataclass


class RelinkError(Exception):
    pass


@dataclass
class Instruction:
    offset: int          # in the block
    size: int
    operand: tuple       # (offset in the instruction, size), or None
    target: int = None   # the absolute address its operand reaches


@dataclass
class old:
    offset: int          # a block offset: the address where its byte lies once moved


def keep(a, b):
    return ("keep", a, b)


def new(text, target=None):
    return ("new", text, target)


LINE = re.compile(r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t(\S+)\s*(.*)$")
SHORT = {*range(0x70, 0x80), 0xE0, 0xE1, 0xE2, 0xE3, 0xEB}


def disassemble(objdump, data, address):
    """The instructions of data as objdump reads it at address, with their relative operands."""
    with tempfile.NamedTemporaryFile(suffix=".bin", delete=False) as f:
        f.write(data)
        path = f.name
    try:
        out = subprocess.run([objdump, "-D", "-b", "binary", "-m", "i386:x86-64", "-M", "intel",
                              "--insn-width=16", f"--adjust-vma={address:#x}", path],
                             capture_output=True, text=True, check=True).stdout
    finally:
        os.unlink(path)
    instructions = []
    for line in out.splitlines():
        m = LINE.match(line)
        if not m:
            continue
        offset, code = int(m.group(1), 16) - address, bytes.fromhex(m.group(2))
        instructions.append(Instruction(offset, len(code), *operand_of(code, m.group(3), m.group(4),
                                                                      address + offset + len(code))))
    return instructions


def operand_of(code, mnemonic, operands, end):
    """(where its relative operand lies, the address it reaches), or (None, None)."""
    rip = re.search(r"\[rip[+-]0x[0-9a-f]+\].*# (0x[0-9a-f]+)", operands)
    if rip:
        target = int(rip.group(1), 16)
        at = code.find(struct.pack("<i", target - end), 1)
        if at < 0:
            raise RelinkError(f"{code.hex(' ')}: no displacement to {target:#x}")
        return (at, 4), target
    direct = re.match(r"^(0x[0-9a-f]+)", operands)
    if direct and (mnemonic.startswith(("j", "loop")) or mnemonic in ("call", "xbegin")):
        target = int(direct.group(1), 16)
        opcode = code.lstrip(bytes([0x66, 0x67, 0xF2, 0xF3, *range(0x40, 0x50)]))[0]
        size = 1 if opcode in SHORT else 4
        return (len(code) - size, size), target
    return None, None


def relink(objdump, block, old_base, pieces, new_base, after=b""):
    """The edited block laid out at new_base, its operands re-aimed; and where each re-aimed
    operand's instruction begins in it, with the address it must reach (checked). The bytes
    after the block let its last instruction be read; one that reaches past it keeps its bytes."""
    instructions = [i for i in disassemble(objdump, block + after, old_base) if i.offset + i.size <= len(block)]
    pieces = [("keep", p[1], len(block) if p[2] is None else p[2]) if p[0] == "keep" else p for p in pieces]
    moved, out, at = {}, bytearray(), 0  # block offset -> offset in the update
    for piece in pieces:
        if piece[0] == "keep":
            for i in range(piece[1], piece[2]):
                moved.setdefault(i, at + i - piece[1])
            out += block[piece[1]:piece[2]]
            at += piece[2] - piece[1]
        else:
            at += len(new_bytes(piece[1]))
            out += new_bytes(piece[1])

    def reach(target):
        if isinstance(target, old):
            return new_base + moved[target.offset]
        offset = target - old_base
        return new_base + moved[offset] if 0 <= offset < len(block) and offset in moved else target

    aims = []
    for i in instructions:
        if i.operand is None:
            continue
        where = [moved.get(i.offset + k) for k in range(i.size)]
        if None in where:
            if any(w is not None for w in where[i.operand[0]:i.operand[0] + i.operand[1]]):
                raise RelinkError(f"the edit cuts into the instruction at block offset {i.offset:#x}")
            continue
        if where != list(range(where[0], where[0] + i.size)):
            raise RelinkError(f"the edit splits the instruction at block offset {i.offset:#x}")
        aims.append((where[0], i.size, i.operand, reach(i.target)))
    at = 0
    for piece in pieces:
        if piece[0] == "keep":
            at += piece[2] - piece[1]
            continue
        code, operand = new_bytes(piece[1]), new_operand(piece[1])
        if operand is not None:
            aims.append((at, len(code), operand, reach(piece[2])))
        at += len(code)
    for start, size, (offset, width), target in aims:
        distance = target - (new_base + start + size)
        if not -(1 << (8 * width - 1)) <= distance < (1 << (8 * width - 1)):
            raise RelinkError(f"{target:#x} is out of reach of the rel{8 * width} at update offset {start:#x}")
        out[start + offset:start + offset + width] = distance.to_bytes(width, "little", signed=True)
    check(objdump, bytes(out), new_base, aims)
    return bytes(out), [(start, target) for start, _, _, target in aims]


def check(objdump, code, base, aims):
    """objdump reads each re-aimed instruction where it was laid, reaching its target."""
    read = {i.offset: i for i in disassemble(objdump, code, base)}
    for start, size, _, target in aims:
        got = read.get(start)
        if got is None or got.size != size or got.target != target:
            raise RelinkError(f"at update offset {start:#x} objdump reads {got}, not a {size}-byte "
                              f"instruction reaching {target:#x}")


def new_bytes(text):
    out = bytearray()
    for token in text.split():
        out += bytes(1 if token == "rel8" else 4) if token in ("rel8", "rel32", "disp32") else bytes.fromhex(token)
    return bytes(out)


def new_operand(text):
    at = 0
    for token in text.split():
        if token in ("rel8", "rel32", "disp32"):
            return at, 1 if token == "rel8" else 4
        at += 1
    return None
