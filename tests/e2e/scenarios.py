"""The end-to-end scenarios, each a ctest test e2e.<game>.<scenario>: those of the start, the
settings and the display, window and intro fixes here, each fix group's in its own module.

  scenarios.py list       names of all scenarios
"""

import dataclasses
import os
import sys

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import edges  # noqa: E402
import inputs  # noqa: E402
import widescreen  # noqa: E402
from copies import ASI, OTHER_MOD, OTHER_VERSION, SITE_MOD  # noqa: E402
from expect import *  # noqa: E402,F401,F403

SCENARIOS = {}


def add(name, scenario):
    if name in SCENARIOS:
        raise ValueError(f"scenario {name} twice")
    SCENARIOS[name] = scenario


# --- start and settings, in an executable that no fix serves ----------------------------------

add("unknown.no-ini", Scenario("mgs3", "Game.exe", None,
    START + NO_CONFIG + config() + DESKTOP + game("Game.exe")))
add("unknown.lowercase-name-no-ini", Scenario("mgs2", "metal gear solid2.exe", None,
    START + NO_CONFIG + config() + DESKTOP + game("metal gear solid2.exe")))
add("unknown.full-ini", Scenario("mgs3", "Game.exe", FULL,
    START + config(delay=50, custom=1, width=2560, height=1080, windowed=1, samples=16, fb=1,
                   intro=1, cursor=1, mouse=1, mouse_x="1.25", mouse_y="0.50", texture=64,
                   aspect=1, hud=1, fov=1)
    + WIDE + game("Game.exe")))
# The byte-order mark hides the first header, so its key lands in the unnamed section.
add("unknown.bom-crlf", Scenario("mgs3", "Game.exe",
    b"\xef\xbb\xbf[Vellorin Parameters]\r\nInjectionDelay = 20\r\n\r\n[Custom Resolution]\r\n"
    b"Enabled = true\r\nWidth = 2560\r\nHeight = 1080\r\n\r\n[Fix HUD]\r\nEnabled = true\r\n",
    START + config(custom=1, width=2560, height=1080, hud=1) + WIDE + game("Game.exe")))
add("unknown.bool-words", Scenario("mgs3", "Game.exe", """\
[Custom Resolution]
Enabled = 1
Windowed = True
Borderless = true
[Framebuffer Fix]
Enabled = TRUE
[Fix HUD]
Enabled = 1
[Skip Intro Logos]
Enabled=true
""", START + config(borderless=1, intro=1) + DESKTOP + game("Game.exe")))
add("unknown.duplicate-keys", Scenario("mgs3", "Game.exe", """\
[Custom Resolution]
Width = 3440
Width = 1920
Height = 1440
[Fix HUD]
Enabled = true
[Custom Resolution]
Height = 1080
Enabled = true
Enabled = false
""", START + config(custom=1, width=3440, height=1440, hud=1) + ULTRAWIDE + game("Game.exe")))
# None of these lines reaches a setting the program reads.
add("unknown.spaced-section", Scenario("mgs3", "Game.exe", """\
# a note, not a comment
[ Custom Resolution ]
Enabled = true
Width = 3440
Height = 1440
[Fix HUD] ; the HUD
Enabled = true
[Fix FOV]
enabled = true
""", START + config() + DESKTOP + game("Game.exe")))
add("unknown.samples-32", Scenario("mgs3", "Game.exe", "[Anisotropic Filtering]\nSamples = 32\n",
    START + config(samples=32, samples_clamped=16) + DESKTOP + game("Game.exe")))
add("unknown.negative-values", Scenario("mgs3", "Game.exe",
    "[Vellorin Parameters]\nInjectionDelay = -5\n[Anisotropic Filtering]\nSamples = -4\n",
    START + config(delay=-5, delay_clamped=0, samples=-4, samples_clamped=0) + DESKTOP
    + game("Game.exe")))

# --- start-up in the games -----------------------------------------------------------------------

add("mgs2.no-ini", Scenario("mgs2", MGS2, None,
    START + NO_CONFIG + config() + DESKTOP + game(MGS2, DETECTED[MGS2])))
add("mgs3.no-ini", Scenario("mgs3", MGS3, None,
    START + NO_CONFIG + config() + DESKTOP + game(MGS3, DETECTED[MGS3])))
# MG1/MG2's HUD width follows the screen's shape alone: the 4:3 desktop gets it without an INI.
add("mg.no-ini", Scenario("mg", MG, None,
    START + NO_CONFIG + config() + DESKTOP + game(MG, DETECTED[MG]),
    widescreen.without_settings("mg", 1024, 768, custom=False)))
# memset comes from msvcrt.dll only: the fix never arms, writes no log and changes nothing.
add("mgs2.msvcrt-memset", Scenario("mgs2-msvcrt", MGS2, EVERYTHING_ON, None))
add("mgs2.lowercase-import", Scenario("mgs2-lower-import", MGS2, EVERYTHING_ON,
    START + EVERYTHING_ON_CONFIG + ULTRAWIDE + game(MGS2, DETECTED[MGS2]),
    [custom_resolution("3440x1440", "70 0D 00 00", "A0 05 00 00"), framebuffer(1), framebuffer(2),
     WINDOW_MODE, MGS2_BORDERLESS, SKIP_INTRO] + widescreen.without_settings("mgs2", 3440, 1440, custom=True)))
add("mgs3.second-run", Scenario("mgs3", MGS3, None,
    START + NO_CONFIG + config() + DESKTOP + game(MGS3, DETECTED[MGS3]),
    earlier_inis=[EVERYTHING_ON]))
add("mgs3.log-is-folder", Scenario("mgs3", MGS3, EVERYTHING_ON, None,
    [custom_resolution("3440x1440", "70 0D 00 00", "A0 05 00 00"), framebuffer(1), framebuffer(2),
     WINDOW_MODE, BORDERLESS, SKIP_INTRO], log_folder=True))
add("mgs3.threads", Scenario("mgs3-threads", MGS3, "[Vellorin Parameters]\nInjectionDelay = 100\n" + EVERYTHING_ON,
    START + config(delay=100, custom=1, width=3440, height=1440, windowed=1, borderless=1, fb=1, intro=1)
    + ULTRAWIDE + game(MGS3, DETECTED[MGS3]),
    [custom_resolution("3440x1440", "70 0D 00 00", "A0 05 00 00"), framebuffer(1), framebuffer(2),
     WINDOW_MODE, BORDERLESS, SKIP_INTRO]))
# The start under load and faults, with the display, window and intro fixes on.
MGS3_FIXES = [custom_resolution("3440x1440", "70 0D 00 00", "A0 05 00 00"), framebuffer(1), framebuffer(2),
              WINDOW_MODE, BORDERLESS, SKIP_INTRO]
MGS3_START = START + EVERYTHING_ON_CONFIG + ULTRAWIDE + game(MGS3, DETECTED[MGS3])
# A game thread runs on a page that the start patches, all through the start.
add("mgs3.busy-thread", Scenario("mgs3-busy", MGS3, EVERYTHING_ON, MGS3_START, MGS3_FIXES))
# The game crashes right after its first memset: the log holds the whole start all the same.
add("mgs3.crash-after-start", Scenario("mgs3-crash", MGS3, EVERYTHING_ON, MGS3_START, MGS3_FIXES,
                                       crashes=True))
add("mgs3.injection-delay", Scenario("mgs3", MGS3, "[Vellorin Parameters]\nInjectionDelay = 300\n" + EVERYTHING_ON,
    START + config(delay=300, custom=1, width=3440, height=1440, windowed=1, borderless=1, fb=1, intro=1)
    + ULTRAWIDE + game(MGS3, DETECTED[MGS3]), MGS3_FIXES,
    delay_baseline="[Vellorin Parameters]\nInjectionDelay = 0\n" + EVERYTHING_ON, delay_ms=300))
# Either size not positive: the desktop size is used, and written into the game.
add("mgs3.width-zero", Scenario("mgs3", MGS3, "[Custom Resolution]\nEnabled = true\nWidth = 0\nHeight = 1440\n",
    START + config(custom=1, width=0, height=1440) + DESKTOP + game(MGS3, DETECTED[MGS3]),
    [custom_resolution("1024x768", "00 04 00 00", "00 03 00 00")]))
add("mg.height-zero", Scenario("mg", MG, "[Custom Resolution]\nEnabled = true\nWidth = 2560\nHeight = 0\n",
    START + config(custom=1, width=2560, height=0) + DESKTOP + game(MG, DETECTED[MG]),
    [custom_resolution("1024x768", "00 04 00 00", "00 03 00 00")]
    + widescreen.without_settings("mg", 1024, 768, custom=True)))

# --- other copies of Vellorin, and another mod on the memset slot --------------------------------
# The image "mgs3-loads" loads Before.dll, Vellorin.asi, Vellorin2.asi, scripts\Vellorin.asi and
# After.dll, then Late.asi once its first memset returned; each scenario puts some of them there.


def another_copy(path):
    return f"Another copy of Vellorin is loaded from '{{folder}}\\{path}' and does nothing; keep one."


def copies_start(*others):
    """The start of the copy that works, with a line for each copy that stood aside."""
    return (START + [another_copy(path) for path in others] + EVERYTHING_ON_CONFIG + ULTRAWIDE
            + game(MGS3, DETECTED[MGS3]))


# Every fix applied once, by the copy loaded first; the others only named in its log.
add("mgs3.two-copies", Scenario("mgs3-loads", MGS3, EVERYTHING_ON, copies_start("Vellorin2.asi"), MGS3_FIXES,
    files={"Vellorin2.asi": ASI}, copies=["Vellorin.asi", "Vellorin2.asi"]))
add("mgs3.copy-in-scripts", Scenario("mgs3-loads", MGS3, EVERYTHING_ON, copies_start("scripts\\Vellorin.asi"),
    MGS3_FIXES, files={"scripts/Vellorin.asi": ASI}, copies=["Vellorin.asi", "scripts\\Vellorin.asi"]))
add("mgs3.two-versions", Scenario("mgs3-loads", MGS3, EVERYTHING_ON, copies_start("Vellorin2.asi"), MGS3_FIXES,
    files={"Vellorin2.asi": OTHER_VERSION}, copies=["Vellorin.asi", "Vellorin2.asi"]))
add("mgs3.three-copies", Scenario("mgs3-loads", MGS3, EVERYTHING_ON,
    copies_start("Vellorin2.asi", "scripts\\Vellorin.asi"), MGS3_FIXES,
    files={"Vellorin2.asi": OTHER_VERSION, "scripts/Vellorin.asi": ASI},
    copies=["Vellorin.asi", "Vellorin2.asi", "scripts\\Vellorin.asi"]))
# Loaded once the start is done: it changes nothing (the slot stays the real memset, the image
# and the log stay as the first copy left them).
add("mgs3.late-copy", Scenario("mgs3-loads", MGS3, EVERYTHING_ON, copies_start(), MGS3_FIXES,
    files={"Late.asi": ASI}, copies=["Vellorin.asi", "Late.asi"]))
# The other mod's hook in the slot before Vellorin's attach: Vellorin starts, calls the hook and
# puts it back. After it: the hook calls Vellorin's start, which leaves the slot to the hook.
add("mgs3.other-mod-before", Scenario("mgs3-loads", MGS3, EVERYTHING_ON, copies_start(), MGS3_FIXES,
    files={"Before.dll": OTHER_MOD}, other_mod="before", calls_to=["Vellorin.asi", "other mod"]))
add("mgs3.other-mod-after", Scenario("mgs3-loads", MGS3, EVERYTHING_ON, copies_start(), MGS3_FIXES,
    files={"After.dll": OTHER_MOD}, other_mod="after", calls_to=["other mod", "other mod"]))

# --- another mod's jump at a place a fix would change -----------------------------------------
# Before Vellorin.asi the mod of sitemod.cpp (as Before.dll) writes one jump form over the first
# whole instructions of a place and runs them from its own copy; the place stays the mod's and is
# named for it, the game's code there does what it did, every other step applies.
HELD_MOUSE = "[Mouse Sensitivity]\nEnabled = true\nX Multiplier = 1.25\nY Multiplier = 0.5\n"
HELD_START = (START + config(custom=1, width=3440, height=1440, windowed=1, borderless=1, fb=1, intro=1,
                             mouse=1, mouse_x="1.25", mouse_y="0.50")
              + ULTRAWIDE + game(MGS3, DETECTED[MGS3]))
HELD_INTO_MOD = "already jumps into 'Before.dll' (another mod changed it), not hooked."
HELD_LOW = "already jumps to 0x30000000 outside the game (another program changed it), not hooked."
# MGS 3's vertical mouse place (16 bytes: mulss 5, mov 3, cvttss2si 4, movd 4): each form with
# the whole instructions it covers and the line that names its holder. Its covered code is checked
# by lengths only, which a 5-byte jmp rel32 over the 5-byte mulss passed.
HELD_MOUSE_Y_FORMS = [("e9", 5, HELD_INTO_MOD), ("ff25", 16, HELD_INTO_MOD), ("ff25-away", 8, HELD_INTO_MOD),
                      ("mov-rax", 12, HELD_INTO_MOD), ("push-ret", 8, HELD_LOW),
                      ("push-ret-64", 16, HELD_INTO_MOD)]
for form, covered, held in HELD_MOUSE_Y_FORMS:
    hooked_x = inputs.mouse_sensitivity(12, 0xFFFFFFFD)
    add(f"mgs3.held-mouse-y-{form}", Scenario("mgs3-loads", MGS3, EVERYTHING_ON + HELD_MOUSE, HELD_START,
        MGS3_FIXES + [Fix(hooked_x.lines[:2] + [f"MGS 3: Mouse Sensitivity Y: the code at {{mouse+51}} {held}"],
                          hooked_x.patches[:1], {"mouse": {"x": 12}})],
        files={"Before.dll": SITE_MOD}, other_site=(form, "mouse+51", covered)))
# The jump covers the first bytes of the signature itself (the horizontal place): it no longer
# matches, and the line stands where "Pattern scan failed." would; neither axis is hooked.
add("mgs3.held-mouse-signature", Scenario("mgs3-loads", MGS3, EVERYTHING_ON + HELD_MOUSE, HELD_START,
    MGS3_FIXES + [lines(f"MGS 3: Mouse Sensitivity: the code at {{mouse}} {HELD_INTO_MOD}")],
    files={"Before.dll": SITE_MOD}, other_site=("e9", "mouse", 5)))

# Most hooking code writes a far jump as jmp [rip+0] with its 8-byte address behind it (14 bytes,
# NOP-filled here to the 15 bytes of whole instructions it covers). Over the first bytes of MGS 3's
# aspect ratio signature, whose hook is its first byte, the signature no longer matches; the 14
# bytes are one jump, the rest of the signature stands behind them, and the line names the mod.
HELD_ASPECT = "MG/MG2 | MGS 3: Aspect Ratio"
add("mgs3.held-aspect-far-jump", dataclasses.replace(
    widescreen.scenario("mgs3", "ultrawide", image="mgs3-loads", widescreen=widescreen.replace(
        widescreen.widescreen_fixes("mgs3", widescreen.SCREENS["ultrawide"], True, True, True, True, True),
        HELD_ASPECT, [lines(f"{HELD_ASPECT}: the code at {{aspect}} {HELD_INTO_MOD}")])),
    files={"Before.dll": SITE_MOD}, other_site=("ff25", "aspect", 15)))

# --- the display, window and intro fixes, game by game --------------------------------------

ULTRAWIDE_RESOLUTION = custom_resolution("3440x1440", "70 0D 00 00", "A0 05 00 00")
NATIVE_CUSTOM_RESOLUTION = custom_resolution("1920x1080", "80 07 00 00", "38 04 00 00")
NATIVE_CONFIG = config(custom=1, width=1920, height=1080, windowed=1, borderless=1, fb=1, intro=1)
BORDERLESS_ONLY_CONFIG = config(width=3440, height=1440, windowed=1, borderless=1, fb=1, intro=1)
NO_FRAMEBUFFER_CONFIG = config(custom=1, width=3440, height=1440, windowed=1, borderless=1, intro=1)

# Per game: its key (image), executable, borderless fix and the label and site of that fix, whether
# the intro fix serves it, and a name that is not the game's (nothing is patched under it).
GAMES = [
    ("mgs2", MGS2, MGS2_BORDERLESS, "MGS 2: Borderless", "{b2}", True, "metal gear solid2.exe"),
    ("mgs3", MGS3, BORDERLESS, "MG/MG2 | MGS 3: Borderless", "{b3}", True, "Game.exe"),
    ("mg", MG, BORDERLESS, "MG/MG2 | MGS 3: Borderless", "{b3}", False, "metal gear.exe"),
]

for key, exe, borderless, borderless_label, hook, has_intro, other_name in GAMES:
    intro = [SKIP_INTRO] if has_intro else []
    start = START + EVERYTHING_ON_CONFIG + ULTRAWIDE + game(exe, DETECTED[exe])

    # What the widescreen groups do unasked: MGS 2's effects with a custom resolution, MG1/MG2's
    # HUD width on a screen that is not 16:9.
    def ws(custom, width=3440, height=1440, found=True):
        return widescreen.without_settings(key, width, height, custom, found)
    add(f"{key}.everything-on", Scenario(key, exe, EVERYTHING_ON, start,
        [ULTRAWIDE_RESOLUTION, framebuffer(1), framebuffer(2), WINDOW_MODE, borderless] + intro + ws(True)))
    add(f"{key}.borderless-only", Scenario(key, exe, BORDERLESS_ONLY,
        START + BORDERLESS_ONLY_CONFIG + ULTRAWIDE + game(exe, DETECTED[exe]),
        [borderless] + intro + ws(False)))
    add(f"{key}.no-framebuffer-fix", Scenario(key, exe, NO_FRAMEBUFFER_FIX,
        START + NO_FRAMEBUFFER_CONFIG + ULTRAWIDE + game(exe, DETECTED[exe]),
        [ULTRAWIDE_RESOLUTION, WINDOW_MODE, borderless] + intro + ws(True)))
    add(f"{key}.native", Scenario(key, exe, NATIVE_RESOLUTION,
        START + NATIVE_CONFIG + NATIVE + game(exe, DETECTED[exe]),
        [NATIVE_CUSTOM_RESOLUTION, framebuffer(1), framebuffer(2), WINDOW_MODE, borderless] + intro
        + ws(True, 1920, 1080)))
    add(f"{key}.unknown-name", Scenario(key, other_name, EVERYTHING_ON,
        START + EVERYTHING_ON_CONFIG + ULTRAWIDE + game(other_name)))
    add(f"{key}.one-framebuffer", Scenario(f"{key}-one-fb", exe, EVERYTHING_ON, start,
        [ULTRAWIDE_RESOLUTION, framebuffer(1), lines(f"{ALL}: Framebuffer 2: Pattern scan failed."),
         WINDOW_MODE, borderless] + intro + ws(True)))
    add(f"{key}.odd-borderless", Scenario(f"{key}-odd-borderless", exe, EVERYTHING_ON, start,
        [ULTRAWIDE_RESOLUTION, framebuffer(1), framebuffer(2), WINDOW_MODE,
         lines(f"{borderless_label}: Unexpected code at {hook}, not hooked.")] + intro + ws(True)))
    add(f"{key}.no-sites", Scenario("no-sites", exe, EVERYTHING_ON, start,
        [lines(f"{ALL}: Custom Resolution: Pattern scan failed.",
               f"{ALL}: Framebuffer 1: Pattern scan failed.",
               f"{ALL}: Framebuffer 2: Pattern scan failed.",
               f"{ALL}: Window Mode: Pattern scan failed.",
               f"{borderless_label}: Pattern scan failed.",
               *(["MGS 2 | MGS 3: Skip Intro Logos: Pattern scan failed."] if has_intro else []))]
        + ws(True, found=False)))

for group in (widescreen, inputs):
    group.scenarios(add)
edges.scenarios(add, SCENARIOS)

if __name__ == "__main__":
    if sys.argv[1:] == ["list"]:
        print(";".join(SCENARIOS))
