"""The synthetic game images: what each one holds, how it is built, and the build check.

  images.py list                         ids of all images
  images.py build ID OUTDIR --nasm N --cc C --dlltool D
                                         assembles and links OUTDIR/ID.exe from game.asm, then
                                         fails unless every signature matches exactly at the
                                         sites the image's description names

A site is a global label of game.asm; the runner resolves it with nm. The checker reports each
routine's results in the order of its field list below.

Adding a site: in game.asm (or the group's own file, widescreen.asm or inputs.asm) a routine
holding the game's code with a global label at the site, and an entry in Watches and in Runs;
in Python its results in GAME_RESULTS and the signature id -> label in each image that holds it
(a group's module, widescreen.py or inputs.py, gives its SITES per game, its GAME_RESULTS and
images of its own); the signature itself in signatures.py.
"""

import argparse
import os
import re
import struct
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import inputs  # noqa: E402
import pe  # noqa: E402
import widescreen  # noqa: E402
from model import POISON, GameImage  # noqa: E402
from signatures import SIGNATURES, signature_pattern  # noqa: E402

GROUPS = [widescreen, inputs]  # the fix groups with places of their own files
TIMESTAMP = 3000000000  # above 2^31: the log must print it unsigned

# What each routine of game.asm leaves behind when the game's own code runs: field -> value.
GAME_RESULTS = {
    "res": {"width": 1280, "height": 720, "width2": 1280, "height2": 720},
    "fb1": {"stored": 0x340},
    "fb2": {"stored": 0x240},
    "win": {"fullscreen": 1},
    "b2": {"rcx": 0x13572468, "rax": 0x5566778899AABBCC, "r9": 0x00CF0000,
           "slot20": 0x00CF0000, "slot28": 0x5566778899AABBCC, "slot30": 0x280, "flags": 0x95},
    "b3": {"rax": 0x0123456789ABCDEF, "r9": 0x00CF0000, "slot48": 0x2468ACE013579BDF,
           "slot40": 0x0123456789ABCDEF, "slot38": (POISON & ~0xFFFFFFFF) | 0x140, "flags": 0x95},
    "intro": {"state": 1},
}
for group in GROUPS:
    GAME_RESULTS.update(group.GAME_RESULTS)

GAMES = {"mgs2": "GAME_MGS2", "mgs3": "GAME_MGS3", "mg": "GAME_MG"}


def sites_of(game, fb=("fb1", "fb2")):
    """Every site that game.asm lays out for game (a key of GAMES), in address order per signature."""
    sites = {"res": ["res"], "fb": list(fb), "win": ["win"],
             **({"b2": ["b2"]} if game == "mgs2" else {"b3": ["b3"]}),
             **({"intro": ["intro"]} if game != "mg" else {})}
    for group in GROUPS:
        sites.update(group.SITES[game])
    return sites


def game_image(game, *defines, memset_from="VCRUNTIME140.dll", **changed_sites):
    """An image of game with extra -D switches; changed_sites replaces the sites they move."""
    return GameImage([GAMES[game], *defines], {**sites_of(game), **changed_sites}, memset_from)


IMAGES = {
    "no-sites": GameImage([], {}),
    "mgs2-lower-import": game_image("mgs2", memset_from="vcruntime140.dll"),
    "mgs2-msvcrt": game_image("mgs2", "MEMSET_MSVCRT", memset_from="msvcrt.dll"),
    "mgs3-threads": game_image("mgs3", "THREADS"),
    "mgs3-busy": game_image("mgs3", "BUSY_THREAD"),
    "mgs3-crash": game_image("mgs3", "CRASH_AFTER_MEMSET"),
    # Further copies of Vellorin and another mod, loaded around Vellorin.asi (game.asm: LOADS).
    "mgs3-loads": game_image("mgs3", "LOADS"),
    # DLL names for a loader: winmm.dll imported, dinput8.dll delay-loaded.
    "mgs3-loader-imports": GameImage(["GAME_MGS3", "LOADER_IMPORTS"], sites_of("mgs3"),
                                     imports={"winmm.dll": ["timeGetTime"]}, delay_imports="DelayImports"),
}
for game in GAMES:
    IMAGES[game] = game_image(game)
    IMAGES[f"{game}-one-fb"] = game_image(game, "ONE_FRAMEBUFFER", fb=["fb1"])
    # The borderless signature matches, but the window-style load reads another displacement.
    IMAGES[f"{game}-odd-borderless"] = game_image(game, "ODD_BORDERLESS")
    # Room for the checker's tests to lay out a site as an update of the game edited it.
    IMAGES[f"{game}-update-room"] = game_image(game, "UPDATE_ROOM")
for group in GROUPS:
    IMAGES.update(group.images(game_image))


def signature_regex(text):
    """signature_pattern as a look-ahead, so that finditer also finds overlapping matches."""
    return re.compile(b"(?=(" + signature_pattern(text).pattern + b"))", re.DOTALL)


def signature_length(text):
    return len(text.split())


IMAGE_DLLCHARACTERISTICS_NX_COMPAT = 0x100


def check_signatures(image_id, exe, nm):
    """Messages for every signature that matches other than where the description says, and for
    an image that is not NX-compatible (Wine would then run code from any readable page)."""
    image = pe.Image.load(exe)
    mapped = bytes(image.mapped())
    symbols = pe.symbols(nm, exe)
    description = IMAGES[image_id]
    problems = []
    characteristics = struct.unpack_from("<H", image.data, image.nt + 24 + 70)[0]
    if not characteristics & IMAGE_DLLCHARACTERISTICS_NX_COMPAT:
        problems.append(f"{image_id}: not marked NX-compatible")
    for sig_id, text in SIGNATURES.items():
        last = len(mapped) - signature_length(text)  # the scan stops before this offset
        found = [m.start() for m in signature_regex(text).finditer(mapped) if m.start() < last]
        wanted = [symbols[label] - image.image_base for label in description.sites.get(sig_id, [])]
        if found != wanted:
            problems.append(f"{image_id}: signature {sig_id} matches at {places(found, image, symbols)}; "
                            f"expected at {places(wanted, image, symbols)}")
    return problems


def places(rvas, image, symbols):
    return ", ".join(pe.describe(r + image.image_base, symbols) for r in rvas) or "nowhere"


def build(image_id, outdir, nasm, cc, dlltool, nm):
    description = IMAGES[image_id]
    here = os.path.dirname(os.path.abspath(__file__))
    os.makedirs(outdir, exist_ok=True)
    stem = os.path.join(outdir, image_id)
    exe = stem + ".exe"

    libraries = []
    for i, (dll, functions) in enumerate({description.memset_from: ["memset"], **description.imports}.items()):
        library = stem + ("-memset" if i == 0 else f"-import{i}")
        with open(library + ".def", "w") as f:
            f.write(f'LIBRARY "{dll}"\nEXPORTS\n' + "".join(f"    {name}\n" for name in functions))
        run([dlltool, "-d", library + ".def", "-l", library + ".a"])
        libraries.append(library + ".a")
    run([nasm, "-f", "win64", "-I" + here + os.sep, *[f"-D{d}" for d in description.defines],
         os.path.join(here, "game.asm"), "-o", stem + ".obj"])
    # No C runtime, a fixed base and no relocations: every address is known before the run.
    # NX-compatible, as the games are: Wine then runs code only from pages mapped executable.
    run([cc, "-nostdlib", "-nostartfiles", "-Wl,--entry,Start", "-Wl,--image-base,0x140000000",
         "-Wl,--disable-dynamicbase", "-Wl,--disable-reloc-section", "-Wl,--subsystem,console",
         "-Wl,--nxcompat",
         "-o", exe, stem + ".obj", *libraries, "-lkernel32"])

    image = pe.Image.load(exe)
    with open(exe, "r+b") as f:
        f.seek(image.timestamp_offset)
        f.write(struct.pack("<I", TIMESTAMP))
        if description.delay_imports:
            # The linker knows no delay-load table it did not make: its directory entry (13) is
            # set here, to the table game.asm lays out.
            table = pe.symbols(nm, exe)[description.delay_imports] - image.image_base
            f.seek(image.nt + 24 + 112 + 13 * 8)
            f.write(struct.pack("<II", table, 64))
    return exe


def run(command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)}\n{result.stdout}{result.stderr}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("action", choices=["list", "build"])
    parser.add_argument("image", nargs="?")
    parser.add_argument("outdir", nargs="?")
    parser.add_argument("--nasm", default="nasm")
    parser.add_argument("--cc", default="x86_64-w64-mingw32-gcc")
    parser.add_argument("--dlltool", default="x86_64-w64-mingw32-dlltool")
    parser.add_argument("--nm", default="x86_64-w64-mingw32-nm")
    args = parser.parse_args()
    if args.action == "list":
        print(";".join(IMAGES))
        return
    exe = build(args.image, args.outdir, args.nasm, args.cc, args.dlltool, args.nm)
    problems = check_signatures(args.image, exe, args.nm)
    if problems:
        os.remove(exe)
        sys.exit("\n".join(problems))


if __name__ == "__main__":
    main()
