"""Images that end, or hold pages, where the fix must not read: a site whose checks reach past
the image's end, and a section the loader maps without access. Each image is a built one with a
section added behind the others (pe.add_section) before the run.
"""

import dataclasses

import pe
from expect import DETECTED, MGS2, START, WIDE, config, game, lines
from signatures import SIGNATURES

PAGE = 0x1000
HUD_ONLY = "[Custom Resolution]\nWidth = 2560\nHeight = 1080\n[Fix HUD]\nEnabled = true\n"
RADAR_LENGTH = len(SIGNATURES["radar"].split())
PAST_END = "lies past the end of the game image, not hooked."


def radar_at_end(data):
    """The radar's signature in the last bytes of the image (its wildcards as 00, so its first hook
    is not the code the cave was written for), one byte before the end, where the scan still
    looks. Its further hooks, 0x42 and 0x88 bytes on, lie past the end, and their lines say so."""
    signature = bytes(0 if b in ("?", "??") else int(b, 16) for b in SIGNATURES["radar"].split())
    return pe.add_section(data, bytes(PAGE - RADAR_LENGTH - 1) + signature + b"\0", 0x60000020)[0]


def no_access(characteristics):
    """Three pages the loader maps without read access (characteristics 0, or the code flag alone)."""
    return lambda data: pe.add_section(data, b"\x90" * (3 * PAGE), characteristics)[0]


def scenarios(add, known):
    match = -RADAR_LENGTH - 1  # the radar's match, from the image's end
    add("mgs2.radar-at-image-end", dataclasses.replace(
        known["mgs2.no-sites"], ini=HUD_ONLY, edit=radar_at_end,
        log=START + config(width=2560, height=1080, hud=1) + WIDE + game(MGS2, DETECTED[MGS2]),
        fixes=[lines("MGS 2: HUD Fix: Pattern scan failed.",
                     f"MGS 2: Radar Width: Unexpected code at {{end{match}}}, not hooked.",
                     f"MGS 2: Radar Width Offset: the site at {{end+{match + 0x42}}} {PAST_END}",
                     f"MGS 2: Radar Height Offset: the site at {{end+{match + 0x88}}} {PAST_END}",
                     "MGS 2: Codec Portraits: Pattern scan failed.",
                     "MGS 2: Motion Blur: Pattern scan failed.",
                     "MGS 2 | MGS 3: Letterboxing: Pattern scan failed.")]))
    # The game's own code and log, unchanged: the searches never touch the pages without access,
    # neither those that find their code before them nor those that look through the whole image.
    for key, characteristics in (("no-access-section", 0), ("code-only-section", 0x20)):
        add(f"mgs3.{key}", dataclasses.replace(known["mgs3.everything-on"], edit=no_access(characteristics)))
        add(f"mgs3.no-sites-{key}", dataclasses.replace(known["mgs3.no-sites"], edit=no_access(characteristics)))
