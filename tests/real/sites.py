"""What the fixes may write in the real program, and what each fix does there.

SITES describes, for every label the fixes log, the game code that its signature stands for, as
the fixes' own descriptions of the games lay it out: the instructions from the match (length and,
where the fix relies on it, what the instruction is, as a real disassembler prints it) and the
bytes it writes. run.py checks each site the log names against a disassembly of the original file
with these descriptions, independently of Vellorin's own decoder.

OUTCOMES is what each fix did in the real program under each game's name: found (its site was
changed), refused (its signature matched where the code is not what the fix describes, and it
wrote nothing) or missed (its signature matched nowhere); "-" where the fix logs nothing for
that game.

When a fix group lands, add a row to OUTCOMES for each label it logs (run the test: it names the
labels the table lacks and what the log said for them) and a site to SITES for each, from the
group's description of the game code.
"""

from dataclasses import dataclass, field


@dataclass
class Code:
    length: int = None  # None: any length
    text: str = None    # a regex the disassembler's text of the instruction must match, if given


@dataclass
class Patch:
    """A byte patch: the instructions from the match, and the runs it writes."""
    signature: str
    code: list
    address: int  # offset from the match of the address its lines name
    writes: list = field(default_factory=list)  # (offset from the match, new bytes as hex)


@dataclass
class Detour:
    """A detour at match + hook over the instructions it must cover: their bytes, with wildcards
    only for displacements to game data; "<N>" stands for any one instruction of N bytes and
    "<?>" for any one instruction. The hook length is the log's."""
    signature: str
    hook: int
    covered: str


@dataclass
class Search:
    """A label that only ever reports a miss: one line for the searches of several sites, which
    logs "Pattern scan failed." when any of its signatures matches nowhere. A found or refused
    outcome for it needs its sites described here first."""
    signatures: list


# The desktop under Wine without a display is 1024 x 768; with Width = Height = 0 the custom
# resolution is the desktop's.
RES_X = "00 04 00 00"
RES_Y = "00 03 00 00"
STORE_IMM = r"^mov\s+DWORD PTR \[.*\],0x{}$"

EFFECTS = "48 8B ?? ?? 66 ?? ?? ?? 0F ?? ?? F3 0F ?? ?? F3 0F ?? ?? F3 0F ?? ?? ?? ?? ?? ??"
HUD_MGS2 = "E9 ?? ?? ?? ?? F3 0F ?? ?? ?? 0F ?? ?? F3 0F ?? ?? ?? F3 0F ?? ??"
RADAR = "44 ?? ?? 8B ?? 0F ?? ?? ?? 41 ?? ?? 0F ?? ?? ?? 44 ?? ?? ?? ?? ?? ?? 0F ?? ?? ?? 99"
HUD_MGS3 = ("0F ?? ?? ?? ?? ?? F3 44 ?? ?? ?? ?? ?? ?? ?? 4C ?? ?? ?? ?? ?? ?? F3 44 ?? ?? ?? ?? ?? ?? ?? "
            "41 ?? 00 02 00 00")

SITES = {
    # Four 7-byte stores of 1280, 720, 1280, 720; the immediates are rewritten.
    "MG/MG2 | MGS 2 | MGS 3: Custom Resolution": Patch(
        "C7 45 ?? 00 05 00 00 C7 ?? ?? D0 02 00 00 C7 ?? ?? 00 05 00 00 C7 ?? ?? D0 02 00 00",
        [Code(7, STORE_IMM.format("500")), Code(7, STORE_IMM.format("2d0")),
         Code(7, STORE_IMM.format("500")), Code(7, STORE_IMM.format("2d0"))],
        address=3, writes=[(3, RES_X), (10, RES_Y), (17, RES_X), (24, RES_Y)]),
    # A 3-byte load, a 4-byte REX.W instruction, add eax, edx and the 3-byte store that is NOPed.
    **{f"MG/MG2 | MGS 2 | MGS 3: Framebuffer {k}": Patch(
        "8B ?? ?? 48 ?? ?? ?? 03 C2 89 ?? ??",
        [Code(3, r"^mov\s+e\w+,DWORD PTR "), Code(4), Code(2, r"^add\s+eax,edx$"),
         Code(3, r"^mov\s+DWORD PTR \[.*\],e\w+$")],
        address=9, writes=[(9, "90 90 90")]) for k in (1, 2)},
    # A 6-byte je, a 2-byte load of the immediate 1 (the full-screen flag), a 3-byte REX.W
    # instruction and a call; the immediate becomes 0.
    "MG/MG2 | MGS 2 | MGS 3: Window Mode": Patch(
        "0F 84 ?? ?? ?? ?? ?? 01 48 ?? ?? E8 ?? ?? ?? ??",
        [Code(6, r"^je\s"), Code(2, r",0x1$"), Code(3), Code(5, r"^call\s")],
        address=7, writes=[(7, "00")]),
    # mov ecx, [r13+8]; mov rax, [rbp-0x68]; mov r9d, [rbp+0xB0] (the window style).
    "MGS 2: Borderless": Detour(
        "41 ?? ?? ?? 48 ?? ?? ?? 44 ?? ?? ?? ?? 00 00 4C ?? ?? ?? ?? 48 ?? ?? ?? ?? 4C ?? ?? ?? ??",
        hook=0, covered="41 8B 4D 08 48 8B 45 98 44 8B 8D B0 00 00 00"),
    # mov rax, [rbp+0xC8]; mov [rsp+0x48], r12; mov [rsp+0x40], rax.
    "MG/MG2 | MGS 3: Borderless": Detour(
        "48 ?? ?? ?? ?? 00 00 4C ?? ?? ?? ?? 48 ?? ?? ?? ?? 44 ?? ?? ?? ??",
        hook=0, covered="48 8B 85 C8 00 00 00 4C 89 64 24 48 48 89 44 24 40"),
    # jne short; mov dword [rip+disp32], 1 (the intro state); ret. The immediate becomes 3.
    "MGS 2 | MGS 3: Skip Intro Logos": Patch(
        "75 ? C7 05 ? ? ? ? 01 00 00 00 C3",
        [Code(2, r"^jne\s"), Code(10, STORE_IMM.format("1")), Code(1, r"^ret")],
        address=8, writes=[(8, "03 00 00 00")]),

    # Register-to-register moves and adds below are in the 8B / 03 encodings, as the
    # signatures show them where they cover them.

    # The effects routine (one search, three detours). At M: mov rcx, [rbp-0x60]; movd xmm0,
    # eax; cvtdq2ps xmm0, xmm0; divss xmm1, xmm0.
    "MGS 2: Scale Effects": Search([EFFECTS]),
    "MGS 2: Scale Effects X": Detour(
        EFFECTS, hook=0, covered="48 8B 4D A0 66 0F 6E C0 0F 5B C0 F3 0F 5E C8"),
    # At M - 43: cvtdq2ps xmm0, xmm0; divss xmm1, xmm0; movd xmm0, [rbp-4]; addss xmm1, xmm1.
    "MGS 2: Scale Effects X 2": Detour(
        EFFECTS, hook=-43, covered="0F 5B C0 F3 0F 5E C8 66 0F 6E 45 FC F3 0F 58 C9"),
    # At M + 36: movss xmm1, [rip+disp32] (the game's Y constant); mov [rsp+0x4f8], rbx.
    "MGS 2: Scale Effects Y": Detour(
        EFFECTS, hook=36, covered="F3 0F 10 0D ?? ?? ?? ?? 48 89 9C 24 F8 04 00 00"),

    # The aspect routine: xorps; cmove rax, rcx; movss from [rax+0x14]; a 3-byte instruction.
    "MG/MG2 | MGS 3: Aspect Ratio": Detour(
        "0F ?? ?? 48 ?? ?? ?? F3 0F ?? ?? ?? 0F ?? ?? 7A ?? 75 ?? F3 0F ?? ?? ?? ?? ?? ?? C3",
        hook=0, covered="0F 57 C0 48 0F 44 C1 F3 0F 10 48 14 <3>"),
    "MGS 2: Aspect Ratio": Detour(
        "0F ?? ?? 48 ?? ?? ?? F3 0F ?? ?? ?? 0F ?? ?? 75 ?? F3 0F ?? ?? ?? ?? ?? ?? C3",
        hook=0, covered="0F 57 C9 48 0F 44 C1 F3 0F 10 40 14 <3>"),
    # movss [rcx+0x338], xmm2 (the field of view); movaps [rsp+0x50], xmm15.
    "MGS 3: FOV": Detour(
        "F3 0F ?? ?? ?? ?? ?? ?? 44 ?? ?? ?? ?? ?? E8 ?? ?? ?? ?? F3 ?? ?? ?? ?? E8 ?? ?? ?? ??",
        hook=0, covered="F3 0F 11 91 38 03 00 00 44 0F 29 7C 24 50"),
    # movaps [rax-0x68], xmm11; movss [rcx+0x300], xmm2 (the field of view); movaps [rax-0x78], xmm12.
    "MGS 2: FOV": Detour(
        "44 ?? ?? ?? ?? F3 0F ?? ?? ?? ?? ?? ?? 44 ?? ?? ?? ?? 48 ?? ?? 48 ?? ?? ?? ?? 00 00",
        hook=0, covered="44 0F 29 58 98 F3 0F 11 91 00 03 00 00 44 0F 29 60 88"),

    # Behind the 5-byte jump: movss xmm0, [rdi+0x10]; movaps xmm2, xmm7; subss xmm0, [rdi+8];
    # divss xmm2, xmm0.
    "MGS 2: HUD Fix": Search([HUD_MGS2]),
    "MGS 2: HUD Width": Detour(HUD_MGS2, hook=5, covered="F3 0F 10 47 10 0F 28 D7 F3 0F 5C 47 08 F3 0F 5E D0"),
    # The radar routine (one search, three detours). At the match: mov r8d, eax; mov eax, ebx;
    # imul eax, [rsi+0xc]; mov ecx, r8d; imul ecx, [rsi+0x10].
    "MGS 2: Radar Fix": Search([RADAR]),
    "MGS 2: Radar Width": Detour(RADAR, hook=0, covered="44 8B C0 8B C3 0F AF 46 0C 41 8B C8 0F AF 4E 10"),
    # sar r9d, 8; add eax, edx; mov ecx, r9d; sar eax, 9; shr ecx, 31; add r9d, ecx.
    "MGS 2: Radar Width Offset": Detour(
        RADAR, hook=0x42, covered="41 C1 F9 08 03 C2 41 8B C9 C1 F8 09 C1 E9 1F 44 03 C9"),
    # sar edx, 8; mov eax, edx; shr eax, 31; add edx, eax; mov [rip+disp32], edx.
    "MGS 2: Radar Height Offset": Detour(
        RADAR, hook=0x88, covered="C1 FA 08 8B C2 C1 E8 1F 03 D0 89 15 ?? ?? ?? ??"),
    # addss xmm0, [rax+0x60]; cvttss2si eax, xmm4; movss xmm4, [rbx+0x64].
    "MGS 2: Codec Portraits": Detour(
        "F3 0F ?? ?? ?? F3 0F ?? ?? F3 0F ?? ?? ?? F3 0F ?? ?? 66 0F ?? ?? 0F ?? ??",
        hook=0, covered="F3 0F 58 40 60 F3 0F 2C C4 F3 0F 10 63 64"),
    # At match + 22: a 9-byte instruction; mov r12d, 0x200.
    "MGS 3: HUD Width": Detour(HUD_MGS3, hook=22, covered="<9> 41 BC 00 02 00 00"),
    "MG1/MG2: HUD Width": Detour(HUD_MGS3, hook=22, covered="<9> 41 BC 00 02 00 00"),
    # A 6-byte instruction beginning F3 48, replaced by xor rbx, rbx and three NOPs.
    "MGS 2: Motion Blur": Patch(
        "F3 48 ?? ?? ?? ?? 48 ?? ?? ?? 48 ?? ?? ?? F3 0F ?? ?? ?? ?? ?? ?? 0F ?? ??",
        [Code(6)], address=0, writes=[(0, "48 31 DB 90 90 90")]),
    # cmp ..., 1; jne short; a 5-byte instruction whose 32-bit immediate 1 becomes 0.
    "MGS 2 | MGS 3: Letterboxing": Patch(
        "83 ?? 01 75 ?? ?? 01 00 00 00 44 ?? ?? ?? ?? ?? ?? 89 ?? ?? ?? ?? ??",
        [Code(3, r"^cmp\s.*,0x1$"), Code(2, r"^jne\s"), Code(5, r",0x1$")],
        address=6, writes=[(6, "00 00 00 00")]),

    # A conditional short jump, mov edx, imm32 (upper half 0), a 6-byte FF instruction and a
    # 3-byte REX.W one; the jump's opcode becomes EB, an unconditional short jump.
    "MG/MG2 | MGS 2 | MGS 3: Mouse Cursor": Patch(
        "?? ?? BA ?? ?? 00 00 FF ?? ?? ?? ?? ?? 48 ?? ??",
        [Code(2, r"^j(?!mp)[a-z]+\s"), Code(5, r"^mov\s+edx,0x"), Code(6), Code(3)],
        address=0, writes=[(0, "EB")]),
    # IsWindowedCheck, ShowWindowCall and SetFullscreenEnd.
    "MG/MG2 | MGS 2 | MGS 3: Disable Background Input": Search(
        ["83 BF 80 02 00 00 00 0F", "8B D5 FF 15 ?? ?? ?? ?? 48 8B 8F B0 02 00 00", "39 AF 48 09 00 00"]),
    # mov rax, [rip+disp32] (the render backend pointer); cmp [rcx+rax+0x438], r9d.
    "MGS 2 | MGS 3: Anisotropic Filtering": Detour(
        "48 8B 05 ?? ?? ?? ?? 44 39 8C 01 38 04 00 00",
        hook=0, covered="48 8B 05 ?? ?? ?? ?? 44 39 8C 01 38 04 00 00"),
    "MGS 3: Mouse Sensitivity": Search(["F3 0F ?? ?? ?? F3 0F ?? ?? 66 0F ?? ?? 8B ?? ??"]),
    # A 5-byte F3 0F instruction, cvttss2si eax, xmm0; movd xmm0, ecx; mov ecx, [rbx+0x24].
    "MGS 3: Mouse Sensitivity X": Detour(
        "F3 0F ?? ?? ?? F3 0F ?? ?? 66 0F ?? ?? 8B ?? ??",
        hook=0, covered="F3 0F ?? ?? ?? F3 0F 2C C0 66 0F 6E C1 8B 4B 24"),
    # 51 bytes on: one instruction, mov [rbx+0x50], edx; cvttss2si eax, xmm0; movd xmm0, ecx.
    "MGS 3: Mouse Sensitivity Y": Detour(
        "F3 0F ?? ?? ?? F3 0F ?? ?? 66 0F ?? ?? 8B ?? ??",
        hook=51, covered="<?> 89 53 50 F3 0F 2C C0 66 0F 6E C1"),
    # jne short; mov ecx, 0x01000000 (16 MB); an FF instruction. The immediate becomes 128 MB.
    **{f"MG/MG2 | MGS 3: Texture Buffer Size: #{n}": Patch(
        "75 ?? B9 00 00 00 01 FF",
        [Code(2, r"^jne\s"), Code(5, r"^mov\s+ecx,0x1000000$"), Code(None, r"^\w")],
        address=0, writes=[(3, "00 00 00 08")]) for n in range(9)},
    # jne short; mov eax, 0x01000000.
    "MG/MG2 | MGS 3: Texture Buffer Size: #9": Patch(
        "75 ?? B8 00 00 00 01",
        [Code(2, r"^jne\s"), Code(5, r"^mov\s+eax,0x1000000$")],
        address=0, writes=[(3, "00 00 00 08")]),
}

OUTCOMES_TABLE = """
label                                            | METAL GEAR SOLID2.exe | METAL GEAR SOLID3.exe | METAL GEAR.exe
MG/MG2 | MGS 2 | MGS 3: Custom Resolution        | missed                | missed                | missed
MG/MG2 | MGS 2 | MGS 3: Framebuffer 1            | missed                | missed                | missed
MG/MG2 | MGS 2 | MGS 3: Framebuffer 2            | missed                | missed                | missed
MG/MG2 | MGS 2 | MGS 3: Window Mode              | refused               | refused               | refused
MGS 2: Borderless                                | missed                | -                     | -
MG/MG2 | MGS 3: Borderless                       | -                     | missed                | missed
MGS 2 | MGS 3: Skip Intro Logos                  | missed                | missed                | -
MGS 2: Scale Effects                             | missed                | -                     | -
MG/MG2 | MGS 3: Aspect Ratio                     | -                     | missed                | missed
MGS 2: Aspect Ratio                              | missed                | -                     | -
MGS 3: FOV                                       | -                     | missed                | -
MGS 2: FOV                                       | missed                | -                     | -
MGS 2: HUD Fix                                   | missed                | -                     | -
MGS 2: Radar Fix                                 | missed                | -                     | -
MGS 2: Codec Portraits                           | missed                | -                     | -
MGS 2: Motion Blur                               | missed                | -                     | -
MGS 2 | MGS 3: Letterboxing                      | missed                | missed                | -
MGS 3: HUD Width                                 | -                     | missed                | -
MG1/MG2: HUD Width                               | -                     | -                     | missed
MG/MG2 | MGS 2 | MGS 3: Mouse Cursor             | refused               | refused               | refused
MG/MG2 | MGS 2 | MGS 3: Disable Background Input | missed                | missed                | missed
MGS 2 | MGS 3: Anisotropic Filtering             | missed                | missed                | -
MGS 3: Mouse Sensitivity                         | -                     | missed                | -
MG/MG2 | MGS 3: Texture Buffer Size: #0          | -                     | missed                | missed
"""


def outcomes():
    """{game: {label: outcome}} from OUTCOMES_TABLE; "-" entries are left out."""
    # The label column holds "|" itself, so the cells are split from the right.
    lines = [line for line in OUTCOMES_TABLE.strip().splitlines()]
    games = [cell.strip() for cell in lines[0].rsplit("|", 3)[1:]]
    table = {game: {} for game in games}
    for line in lines[1:]:
        label, *cells = [cell.strip() for cell in line.rsplit("|", len(games))]
        for game, cell in zip(games, cells):
            if cell != "-":
                table[game][label] = cell
    return table


GAMES = list(outcomes())
