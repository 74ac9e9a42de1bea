"""What the end-to-end scenarios are made of: the scenario model, the log lines of the start,
the settings and the geometry, and what the display, window and intro fixes do.

A scenario names a game image (images.py), the file name it runs under, the Vellorin.ini it
finds (None: no file), the whole sequence of log messages it must write (None: no log file at
all) and the fixes that must have changed the game: their bytes, and what the patched places
leave behind when they run. Log lines name places symbolically: {res+3} is the address of the
label res of game.asm plus 3, {path} the game's full path as Windows reports it.
"""

from dataclasses import dataclass, field

MGS2, MGS3, MG = "METAL GEAR SOLID2.exe", "METAL GEAR SOLID3.exe", "METAL GEAR.exe"
ALL = "MG/MG2 | MGS 2 | MGS 3"


@dataclass
class Detour:
    cave: str    # the cave's name, for messages
    length: int  # bytes covered: the 14-byte jump and NOP fill
    code: str    # the cave's instructions, in signature form (?? for displacements)


@dataclass
class Fix:
    lines: list                                   # its log lines, in order
    patches: list = field(default_factory=list)   # (site, hex bytes or Detour)
    results: dict = field(default_factory=dict)   # routine -> fields that differ from the game's


@dataclass
class Scenario:
    image: str
    exe: str
    ini: str | bytes | None
    log: list | None
    fixes: list = field(default_factory=list)
    earlier_inis: list = field(default_factory=list)  # runs before this one, in the same folder
    log_folder: bool = False                          # a folder named Vellorin.log is in the way
    crashes: bool = False                             # the game crashes after its first memset
    # The first memset takes at least delay_ms longer than in runs of the same image with this INI.
    delay_baseline: str | None = None
    delay_ms: int = 0
    # Further files of the folder: path (with /) -> what it is (copies.py: ASI, OTHER_VERSION,
    # OTHER_MOD). The image "mgs3-loads" loads those of the names game.asm lists.
    edit: object = None  # a change of the built image file before the run: bytes -> bytes
    files: dict = field(default_factory=dict)
    # The copies of Vellorin loaded once the game is done, in load order (relative Windows paths).
    copies: list = field(default_factory=lambda: ["Vellorin.asi"])
    # Where each memset call went ("Vellorin.asi", "other mod", "real memset"); None: the first
    # to Vellorin.asi where it starts, every other to the real memset.
    calls_to: list | None = None
    # The other mod loaded "before" or "after" Vellorin.asi, or not at all.
    other_mod: str | None = None
    # The mod that hooks a game place (sitemod.cpp, put there as Before.dll): its jump form, the
    # place ("label+offset") and the bytes its jump covers. Those bytes must stay the mod's.
    other_site: tuple | None = None

    @property
    def lines(self):
        return None if self.log is None else self.log + [l for f in self.fixes for l in f.lines]



# --- the start, the settings and the geometry ------------------------------------------------

START = ["Logging to 'Vellorin.log', mode: 'w', verbosity: 9", "Vellorin v0.9 loaded"]
NO_CONFIG = ["Failed to load config file."]


def config(delay=0, delay_clamped=None, custom=0, width=0, height=0, windowed=0, borderless=0,
           samples=0, samples_clamped=None, fb=0, intro=0, cursor=0, mouse=0, mouse_x="0.00",
           mouse_y="0.00", texture=0, aspect=0, hud=0, fov=0):
    """The "Config Parse:" block, each value as the log shows it."""
    lines = [f"Config Parse: iInjectionDelay: {delay}ms"]
    if delay_clamped is not None:
        lines.append(f"Config Parse: iInjectionDelay value invalid, clamped to {delay_clamped}")
    lines += [f"Config Parse: bCustomResolution: {custom}",
              f"Config Parse: iCustomResX: {width}",
              f"Config Parse: iCustomResY: {height}",
              f"Config Parse: bWindowedMode: {windowed}",
              f"Config Parse: bBorderlessMode: {borderless}",
              f"Config Parse: iAnisotropicFiltering: {samples}"]
    if samples_clamped is not None:
        lines.append(f"Config Parse: iAnisotropicFiltering value invalid, clamped to {samples_clamped}")
    lines += [f"Config Parse: bFramebufferFix: {fb}",
              f"Config Parse: bSkipIntroLogos: {intro}",
              f"Config Parse: bDisableCursor: {cursor}",
              f"Config Parse: bMouseSensitivity: {mouse}",
              f"Config Parse: fMouseSensitivityXMulti: {mouse_x}",
              f"Config Parse: fMouseSensitivityYMulti: {mouse_y}",
              f"Config Parse: iTextureBufferSizeMB: {texture}",
              f"Config Parse: bAspectFix: {aspect}",
              f"Config Parse: bHUDFix: {hud}",
              f"Config Parse: bFOVFix: {fov}"]
    if borderless:
        lines.append("Config Parse: Borderless mode enabled.")
    return lines


def geometry(aspect, multiplier, hud_width, hud_height, width_offset, height_offset):
    return [f"Custom Resolution: fNewAspect: {aspect}",
            f"Custom Resolution: fAspectMultiplier: {multiplier}",
            f"Custom Resolution: fHUDWidth: {hud_width}",
            f"Custom Resolution: fHUDHeight: {hud_height}",
            f"Custom Resolution: fHUDWidthOffset: {width_offset}",
            f"Custom Resolution: fHUDHeightOffset: {height_offset}"]


ULTRAWIDE = geometry("2.3889", "1.3438", "2560.0000", "1440.0000", "440.0000", "0.0000")  # 3440 x 1440
WIDE = geometry("2.3704", "1.3333", "1920.0000", "1080.0000", "320.0000", "0.0000")       # 2560 x 1080
DESKTOP = geometry("1.3333", "0.7500", "1024.0000", "576.0000", "0.0000", "96.0000")      # Wine: 1024 x 768
NATIVE = (["Config Parse: Aspect ratio is native, disabling ultrawide fixes."]
          + geometry("1.7778", "1.0000", "1920.0000", "1080.0000", "0.0000", "0.0000"))  # 1920 x 1080


def game(exe, detected=None):
    lines = [f"Game Name: {exe}", "Game Path: {path}", "Game Timestamp: 3000000000"]
    return lines + ([f"Detected game is: {detected}"] if detected else [])


DETECTED = {MGS2: "Metal Gear Solid 2", MGS3: "Metal Gear Solid 3", MG: "Metal Gear / Metal Gear 2 (MSX)"}

# --- the fixes -------------------------------------------------------------------------------


def le(hex_bytes):
    return int.from_bytes(bytes.fromhex(hex_bytes), "little")


def custom_resolution(size, width_bytes, height_bytes):
    w, h = le(width_bytes), le(height_bytes)
    return Fix([f"{ALL}: Custom Resolution: Address is {{res+3}}",
                f"{ALL}: Custom Resolution: New Custom Resolution = {size}"],
               [("res+3", width_bytes), ("res+10", height_bytes),
                ("res+17", width_bytes), ("res+24", height_bytes)],
               {"res": {"width": w, "height": h, "width2": w, "height2": h}})


def framebuffer(k):
    return Fix([f"{ALL}: Framebuffer {k}: Address is {{fb{k}+9}}",
                f"{ALL}: Framebuffer {k}: Patched instruction."],
               [(f"fb{k}+9", "90 90 90")],
               {f"fb{k}": {"stored": 0x2D0}})


WINDOW_MODE = Fix([f"{ALL}: Window Mode: Address is {{win+7}}",
                   f"{ALL}: Window Mode: Patched instruction."],
                  [("win+7", "00")],
                  {"win": {"fullscreen": 0}})

MGS2_BORDERLESS = Fix(["MGS 2: Borderless: Hook length is 15 bytes",
                       "MGS 2: Borderless: Hook address is {b2}"],
                      [("b2", Detour("MGS2BorderlessCave", 15,
                                     "41 8B 4D 08 48 8B 45 98 44 8B 8D B0 00 00 00 41 B9 00 00 00 90 "
                                     "FF 25 ?? ?? ?? ??"))],
                      {"b2": {"r9": 0x90000000, "slot20": 0x90000000}})

BORDERLESS = Fix(["MG/MG2 | MGS 3: Borderless: Hook length is 17 bytes",
                  "MG/MG2 | MGS 3: Borderless: Hook address is {b3}"],
                 [("b3", Detour("BorderlessCave", 17,
                                "48 8B 85 C8 00 00 00 4C 89 64 24 48 48 89 44 24 40 41 B9 00 00 00 90 "
                                "FF 25 ?? ?? ?? ??"))],
                 {"b3": {"r9": 0x90000000}})

SKIP_INTRO = Fix(["MGS 2 | MGS 3: Skip Intro Logos: Initial state: 1",
                  "MGS 2 | MGS 3: Skip Intro Logos: Patched state: 3"],
                 [("intro+8", "03 00 00 00")],
                 {"intro": {"state": 3}})


def lines(*texts):
    """Lines of a step that changes nothing."""
    return Fix(list(texts))


# --- INI files ---------------------------------------------------------------------------------

EVERYTHING_ON = """\
[Custom Resolution]
Enabled = true
Width = 3440
Height = 1440
Windowed = true
Borderless = true

[Framebuffer Fix]
Enabled = true

[Skip Intro Logos]
Enabled = true
"""
EVERYTHING_ON_CONFIG = config(custom=1, width=3440, height=1440, windowed=1, borderless=1, fb=1, intro=1)

BORDERLESS_ONLY = EVERYTHING_ON.replace("Enabled = true\nWidth", "Enabled = false\nWidth")
NO_FRAMEBUFFER_FIX = EVERYTHING_ON.replace("[Framebuffer Fix]\nEnabled = true", "[Framebuffer Fix]\nEnabled = false")
NATIVE_RESOLUTION = EVERYTHING_ON.replace("Width = 3440\nHeight = 1440", "Width = 1920\nHeight = 1080")

FULL = """\
; Vellorin settings
[Vellorin Parameters]
; wait before the later fixes, in milliseconds
InjectionDelay = 50

[Custom Resolution]
Enabled = true
Width = 2560
Height = 1080
Windowed = true
Borderless = false

[Anisotropic Filtering]
Samples = 16

[Framebuffer Fix]
Enabled = true

[Skip Intro Logos]
Enabled = true

[Disable Background Input]
Enabled = true

[Disable Mouse Cursor]
Enabled = true

[Mouse Sensitivity]
Enabled = true
X Multiplier = 1.25
Y Multiplier = 0.5

[Texture Buffer]
SizeMB = 64

[Fix Aspect Ratio]
Enabled = true

[Fix HUD]
Enabled = true

[Fix FOV]
Enabled = true
"""

