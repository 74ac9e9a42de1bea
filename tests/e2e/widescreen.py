"""The widescreen groups' places (widescreen.asm) and scenarios.

SITES: per game (mgs2, mgs3, mg), signature id -> the labels where it matches in that game's image.
GAME_RESULTS: per routine, what it leaves behind when the game's own code runs (field -> value).
images(game_image): images of this group's own, for example a site laid out otherwise.
scenarios(add): registers this group's end-to-end scenarios.

Every value below is worked out by hand from the fixes' formulas, one 32-bit float rounding per
operation (f32), for the values widescreen.asm gives the game code.
"""

import struct
from dataclasses import dataclass

from expect import (ALL, BORDERLESS, DETECTED, MG, MGS2, MGS2_BORDERLESS, MGS3, NATIVE, SKIP_INTRO,
                    START, ULTRAWIDE, WINDOW_MODE, Detour, Fix, Scenario, config,
                    custom_resolution, framebuffer, game, geometry, lines)

SITES = {
    "mgs2": {"effects": ["effects"], "aspect2": ["aspect"], "fov2": ["fov2"], "hud2": ["hud2"],
             "radar": ["radar"], "codec": ["codec"], "blur": ["blur"], "letterbox": ["letterbox"]},
    "mgs3": {"aspect1": ["aspect"], "fov1": ["fov"], "hud3": ["hud3"], "letterbox": ["letterbox"]},
    "mg": {"aspect1": ["aspect"], "hud3": ["hud3"], "letterbox": ["letterbox"]},
}


def f32(x):
    """x rounded to the nearest 32-bit float."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def bits(x):
    return struct.unpack("<I", struct.pack("<f", f32(x)))[0]


GAME_X, GAME_Y = f32(1.1), f32(0.6)  # the effect constants of widescreen.asm
GAME_CAMERA = 2.6875                  # the camera's value at +0x14
OWN_ASPECT = f32(16 / 9)              # the aspect routine's value for a camera whose value is 0
GAME_FOV = f32(0.8)

GAME_RESULTS = {
    # each division by the integer 4
    "effects": {"x2": bits(f32(GAME_X / 4) * 2), "x": bits(GAME_X / 4), "y": bits(GAME_Y / 4),
                "x_again": bits(GAME_X / 4), "rbx_kept": 1},
    "aspect": {"camera": bits(GAME_CAMERA), "none": bits(OWN_ASPECT), "stack": 0},
    "fov": {"stored": bits(GAME_FOV), "save1": bits(9.0), "save2": 0},
    "fov2": {"stored": bits(GAME_FOV), "save1": bits(9.0), "save2": bits(10.0)},
    "hud2": {"scale": bits(1.0 / 512), "vertical": bits(-2.0), "offset": bits(-1.0)},
    # x = 1024 * 256 >> 9; size = (480 * 512 >> 8) + 64; y = (3 * 0x1000 + 0x100 + 5) >> 8
    "radar": {"x": 512, "size": 1024, "eax": 0, "y": 49, "width": 1024},
    "codec": {"position": bits(120.0), "eax": 300, "next": bits(7.0 - 50.0), "width": bits(50.0),
              "converted": bits(300.0), "xmm15": bits(9.0)},
    "blur": {"amount": 15},
    "hud3": {"x": bits(2.0), "y": bits(-2.0), "r12": 512},
    "letterbox": {"flag": 1},
}


@dataclass
class Screen:
    """A screen size and what the display geometry makes of it (by hand, as its Part lists)."""
    width: int
    height: int
    multiplier: float  # fAspectMultiplier
    narrow: bool
    hud_width: int
    hud_height: int
    width_offset: int
    height_offset: int
    lines: list        # the geometry's log lines

    @property
    def native(self):
        return self.multiplier == 1.0

    @property
    def size(self):
        return f"{self.width}x{self.height}"


SCREENS = {
    "ultrawide": Screen(3440, 1440, 1.34375, False, 2560, 1440, 440, 0, ULTRAWIDE),
    "narrow": Screen(1280, 1024, 0.703125, True, 1280, 720, 0, 152,
                     geometry("1.2500", "0.7031", "1280.0000", "720.0000", "0.0000", "152.0000")),
    "720p": Screen(1280, 720, 1.0, False, 1280, 720, 0, 0,
                   ["Config Parse: Aspect ratio is native, disabling ultrawide fixes."]
                   + geometry("1.7778", "1.0000", "1280.0000", "720.0000", "0.0000", "0.0000")),
    "native": Screen(1920, 1080, 1.0, False, 1920, 1080, 0, 0, NATIVE),
    "desktop": Screen(1024, 768, 0.75, True, 1024, 576, 0, 96,
                      geometry("1.3333", "0.7500", "1024.0000", "576.0000", "0.0000", "96.0000")),
}

# Per game: executable, borderless fix, whether the intro fix serves it.
GAMES = {"mgs2": (MGS2, MGS2_BORDERLESS, True), "mgs3": (MGS3, BORDERLESS, True),
         "mg": (MG, BORDERLESS, False)}

# --- the caves as the jumps reach them: their instructions in signature form ----------------

REL = "?? ?? ?? ??"  # a rip-relative displacement
JMP_BACK = f"FF 25 {REL}"
CAVES = {
    "EffectsScaleXCave": f"F3 0F 10 0D {REL} 48 8B 4D A0 66 0F 6E C0 0F 5B C0 F3 0F 5E C8 {JMP_BACK}",
    "EffectsScaleX2Cave": f"F3 0F 10 0D {REL} 0F 5B C0 F3 0F 5E C8 66 0F 6E 45 FC F3 0F 58 C9 {JMP_BACK}",
    "EffectsScaleYCave": f"F3 0F 10 0D {REL} 48 89 9C 24 F8 04 00 00 {JMP_BACK}",
    "AspectRatioCave": f"0F 57 C0 48 0F 44 C1 F3 0F 10 48 14 F3 0F 5E 0D {REL} 0F 28 C1 C3",
    "MGS2AspectRatioCave": f"0F 57 C9 48 0F 44 C1 F3 0F 10 40 14 F3 0F 5E 05 {REL} C3",
    "FOVCave": f"F3 0F 59 15 {REL} F3 0F 11 91 38 03 00 00 44 0F 29 7C 24 50 {JMP_BACK}",
    "MGS2FOVCave": f"F3 0F 59 15 {REL} 44 0F 29 58 98 F3 0F 11 91 00 03 00 00 44 0F 29 60 88 {JMP_BACK}",
    "MGS2HUDWidthCave": f"F3 0F 10 47 10 0F 28 D7 F3 0F 10 15 {REL} F3 0F 5C 47 08 F3 0F 5E D0 "
                        f"F3 44 0F 10 0D {REL} F3 44 0F 10 15 {REL} {JMP_BACK}",
    "RadarWidthCave": f"8B 1D {REL} 80 3D {REL} 01 75 06 8B 05 {REL} 41 89 C0 89 D8 0F AF 46 0C "
                      f"44 89 C1 0F AF 4E 10 {JMP_BACK}",
    "RadarWidthOffsetCave": f"41 C1 F9 08 01 D0 44 89 C9 C1 F8 09 C1 E9 1F 41 01 C9 8B 0D {REL} 01 C8 "
                            f"{JMP_BACK}",
    "RadarHeightOffsetCave": f"C1 FA 08 89 D0 C1 E8 1F 01 C2 8B 05 {REL} 01 C2 48 8B 05 {REL} 89 10 "
                             f"31 C0 {JMP_BACK}",
    "CodecPortraitsCave": f"80 3D {REL} 01 75 1C F3 0F 5E 2D {REL} F3 0F 58 40 60 F3 0F 2C C4 "
                          f"F3 0F 10 63 64 {JMP_BACK} 48 8D 64 24 F0 44 0F 11 3C 24 F3 0F 5E 05 {REL} "
                          f"F3 44 0F 10 FC F3 44 0F 5E 3D {REL} F3 41 0F 58 C7 44 0F 10 3C 24 48 8D 64 24 10 "
                          f"F3 0F 2C C4 F3 0F 10 63 64 {JMP_BACK}",
    "HUDWidthCave": f"F3 44 0F 10 35 {REL} F3 44 0F 10 3D {REL} 41 BC 00 02 00 00 {JMP_BACK}",
}


def detour(cave, length):
    # The checker shows at most 64 bytes of a cave.
    return Detour(cave, length, " ".join(CAVES[cave].split()[:64]))


def hooked(label, place, cave, length):
    """A detour's two lines and its jump."""
    return Fix([f"{label}: Hook length is {length} bytes", f"{label}: Hook address is {{{place}}}"],
               [(place, detour(cave, length))])


def refused(label, place):
    return lines(f"{label}: Unexpected code at {{{place}}}, not hooked.")


def not_patched(label, place):
    return lines(f"{label}: Unexpected code at {{{place}}}, not patched.")


# --- what each step does, by hand from its formulas -------------------------------------------

def effects(screen, hud):
    """Scale Effects: both constants scaled; the caves' results divided by 4 as the game's."""
    width = screen.hud_width if hud else screen.width
    x = f32(GAME_X / f32(1280.0 / width))
    q = f32(1280.0 / screen.width) if hud and screen.narrow else f32(720.0 / screen.height)
    y = f32(GAME_Y / q)
    fixes = [hooked("MGS 2: Scale Effects X", "effects", "EffectsScaleXCave", 15),
             hooked("MGS 2: Scale Effects X 2", "effects_x2", "EffectsScaleX2Cave", 16),
             hooked("MGS 2: Scale Effects Y", "effects+36", "EffectsScaleYCave", 16)]
    fixes[0].results = {"effects": {"x2": bits(f32(x / 4) * 2), "x": bits(x / 4), "y": bits(y / 4),
                                    "x_again": bits(x / 4)}}
    return fixes


def aspect(key, screen):
    if key == "mgs2":
        fix = hooked("MGS 2: Aspect Ratio", "aspect", "MGS2AspectRatioCave", 15)
    else:
        fix = hooked("MG/MG2 | MGS 3: Aspect Ratio", "aspect", "AspectRatioCave", 15)
    # Divided by the multiplier; the value 0 comes back as 0, not as the routine's own value.
    fix.results = {"aspect": {"camera": bits(GAME_CAMERA / screen.multiplier), "none": 0}}
    return [fix]


def fov(key, screen):
    narrowed = bits(GAME_FOV * screen.multiplier)
    if key == "mgs2":
        fix = hooked("MGS 2: FOV", "fov2", "MGS2FOVCave", 18)
        fix.results = {"fov2": {"stored": narrowed}}
    else:
        fix = hooked("MGS 3: FOV", "fov", "FOVCave", 14)
        fix.results = {"fov": {"stored": narrowed}}
    return [fix]


def hud_scales(screen):
    """fHUDScaleX/Y and fMGS2HUDScaleX/Y, fMGS2HUDOffsetY."""
    m = screen.multiplier
    if screen.narrow:
        return 2.0, f32(-2.0 * m), 1.0, f32(-2.0 * m), f32(-1.0 * m)
    return f32(2.0 / m), -2.0, f32(1.0 / m), -2.0, -1.0


def mgs2_hud(screen, radar=True, hud_width=True):
    _, _, scale_x, scale_y, offset_y = hud_scales(screen)
    fixes = []
    if hud_width:
        fix = hooked("MGS 2: HUD Width", "hud2+5", "MGS2HUDWidthCave", 17)
        fix.results = {"hud2": {"scale": bits(scale_x / 512), "vertical": bits(scale_y),
                                "offset": bits(offset_y)}}
        fixes.append(fix)
    else:
        fixes.append(lines("MGS 2: HUD Fix: Pattern scan failed."))
    if radar:
        height = screen.hud_height if screen.narrow else 480
        radar_width = hooked("MGS 2: Radar Width", "radar", "RadarWidthCave", 16)
        radar_width.results = {"radar": {
            "x": (screen.hud_width * 256 >> 9) + screen.width_offset,
            "size": (height * 512 >> 8) + 64,
            "y": 49 + screen.height_offset,
            "width": screen.hud_width}}
        fixes += [radar_width,
                  hooked("MGS 2: Radar Width Offset", "radar+0x42", "RadarWidthOffsetCave", 18),
                  hooked("MGS 2: Radar Height Offset", "radar+0x88", "RadarHeightOffsetCave", 16)]
    else:
        fixes.append(lines("MGS 2: Radar Fix: Pattern scan failed."))
    codec = hooked("MGS 2: Codec Portraits", "codec", "CodecPortraitsCave", 14)
    m = screen.multiplier
    if screen.narrow:
        width = f32(50.0 / m)
        codec.results = {"codec": {"width": bits(width), "next": bits(7.0 - width)}}
    else:
        codec.results = {"codec": {"position": bits(f32(100.0 / m) + f32(300.0 / m))}}  # xmm15 kept
    fixes.append(codec)
    return fixes


def motion_blur(windowed):
    if not windowed:
        return []  # found, and left alone without a line
    return [Fix(["MGS 2: Motion Blur: Address is {blur}", "MGS 2: Motion Blur: Patched instruction."],
                [("blur", "48 31 DB 90 90 90")], {"blur": {"amount": 0}})]


def hud_width(key, screen):
    label = "MGS 3: HUD Width" if key == "mgs3" else "MG1/MG2: HUD Width"
    fix = hooked(label, "hud3+22", "HUDWidthCave", 15)
    scale_x, scale_y, *_ = hud_scales(screen)
    fix.results = {"hud3": {"x": bits(scale_x), "y": bits(scale_y)}}
    return [fix]


LETTERBOXING = Fix(["MGS 2 | MGS 3: Letterboxing: Address is {letterbox+6}",
                    "MGS 2 | MGS 3: Letterboxing: Disabled letterboxing."],
                   [("letterbox+6", "00 00 00 00")], {"letterbox": {"flag": 0}})


def widescreen_fixes(key, screen, custom=False, windowed=False, aspect_fix=False, hud=False,
                     fov_fix=False):
    """What the three groups do in a game's full image, in the order of their lines."""
    if screen.native:  # the geometry turns the aspect ratio and HUD fixes off
        aspect_fix = hud = False
    fixes = []
    if key == "mgs2" and custom:
        fixes += effects(screen, hud)
    if aspect_fix:
        fixes += aspect(key, screen)
    if fov_fix and screen.narrow and key != "mg":
        fixes += fov(key, screen)
    if key == "mgs2" and hud:
        fixes += mgs2_hud(screen) + motion_blur(windowed)
    elif key == "mgs3" and hud:
        fixes += hud_width(key, screen)
    elif key == "mg" and not screen.native:
        fixes += hud_width(key, screen)
    if key in ("mgs2", "mgs3") and hud:
        fixes.append(LETTERBOXING)
    return fixes


def without_settings(key, width, height, custom, found=True):
    """The widescreen groups in a scenario whose INI turns none of them on (the display, window
    and intro scenarios): MGS 2 scales its effects with any custom resolution, MG1/MG2 gets its
    HUD width on any screen that is not 16:9. found: the image holds the places."""
    screen = next(s for s in SCREENS.values() if (s.width, s.height) == (width, height))
    if found:
        return widescreen_fixes(key, screen, custom=custom)
    if key == "mgs2" and custom:
        return [lines("MGS 2: Scale Effects: Pattern scan failed.")]
    if key == "mg" and not screen.native:
        return [lines("MG1/MG2: HUD Width: Pattern scan failed.")]
    return []


# --- images ----------------------------------------------------------------------------------

ODD_DETOURS = {"mgs2": ["ODD_EFFECTS", "ODD_ASPECT", "ODD_RADAR"],
               "mgs3": ["ODD_ASPECT", "ODD_HUD3"], "mg": ["ODD_ASPECT", "ODD_HUD3"]}
ODD_PATCHES = {"mgs2": ["ODD_BLUR", "ODD_LETTERBOX"], "mgs3": ["ODD_LETTERBOX"], "mg": ["ODD_LETTERBOX"]}


def images(game_image):
    result = {"mgs2-no-hud-radar": game_image("mgs2", "NO_HUD2", "NO_RADAR", hud2=[], radar=[])}
    for key in GAMES:
        result[f"{key}-odd-detours"] = game_image(key, *ODD_DETOURS[key])
        result[f"{key}-odd-patches"] = game_image(key, "ODD_RESOLUTION", "ODD_FRAMEBUFFER",
                                                  "ODD_WINDOW_MODE", *ODD_PATCHES[key])
    return result


# --- scenarios -------------------------------------------------------------------------------

def ini(screen, custom=True, windowed=True, borderless=True, fb=True, intro=True, aspect_fix=True,
        hud=True, fov_fix=True):
    word = lambda on: "true" if on else "false"  # noqa: E731
    return (f"[Custom Resolution]\nEnabled = {word(custom)}\nWidth = {screen.width}\n"
            f"Height = {screen.height}\nWindowed = {word(windowed)}\nBorderless = {word(borderless)}\n"
            f"[Framebuffer Fix]\nEnabled = {word(fb)}\n[Skip Intro Logos]\nEnabled = {word(intro)}\n"
            f"[Fix Aspect Ratio]\nEnabled = {word(aspect_fix)}\n[Fix HUD]\nEnabled = {word(hud)}\n"
            f"[Fix FOV]\nEnabled = {word(fov_fix)}\n")


RESOLUTION_BYTES = {"ultrawide": ("70 0D 00 00", "A0 05 00 00"), "narrow": ("00 05 00 00", "00 04 00 00"),
                    "720p": ("00 05 00 00", "D0 02 00 00"), "native": ("80 07 00 00", "38 04 00 00")}


def scenario(key, screen_name, image=None, odd_patches=False, display=None, widescreen=None,
             **settings):
    """A game's scenario for an INI of these settings: the whole log, the display, window and
    intro fixes as they land in the game's own image, then the widescreen groups' (by default
    those of the full image; display and widescreen replace them)."""
    s = dict(custom=True, windowed=True, borderless=True, fb=True, intro=True, aspect_fix=True,
             hud=True, fov_fix=True)
    s.update(settings)
    exe, borderless_fix, has_intro = GAMES[key]
    screen = SCREENS[screen_name]
    log = (START + config(custom=int(s["custom"]), width=screen.width, height=screen.height,
                          windowed=int(s["windowed"]), borderless=int(s["borderless"]),
                          fb=int(s["fb"]), intro=int(s["intro"]), aspect=int(s["aspect_fix"]),
                          hud=int(s["hud"]), fov=int(s["fov_fix"]))
           + screen.lines + game(exe, DETECTED[exe]))
    fixes = []
    if s["custom"]:
        if odd_patches:
            fixes.append(not_patched(f"{ALL}: Custom Resolution", "res+3"))
        else:
            fixes.append(custom_resolution(screen.size, *RESOLUTION_BYTES[screen_name]))
        if s["fb"]:
            if odd_patches:  # the first place refused stays, and the second pass meets it again
                fixes += [not_patched(f"{ALL}: Framebuffer 1", "fb1+9"),
                          not_patched(f"{ALL}: Framebuffer 2", "fb1+9")]
            else:
                fixes += [framebuffer(1), framebuffer(2)]
        if s["windowed"]:
            fixes.append(not_patched(f"{ALL}: Window Mode", "win+7") if odd_patches else WINDOW_MODE)
    if s["borderless"]:
        fixes.append(borderless_fix)
    if s["intro"] and has_intro:
        fixes.append(SKIP_INTRO)
    if display is not None:
        fixes = display
    if widescreen is None:
        widescreen = widescreen_fixes(key, screen, s["custom"], s["windowed"],
                                      s["aspect_fix"], s["hud"], s["fov_fix"])
    return Scenario(image or key, exe, ini(screen, **s), log, fixes + widescreen)


def replace(fixes, old, new):
    """fixes with the fix whose first line starts with old replaced by new (a list)."""
    out = []
    for fix in fixes:
        out += new if fix.lines and fix.lines[0].startswith(old) else [fix]
    return out


def scenarios(add):
    ultrawide = SCREENS["ultrawide"]
    for key in GAMES:
        # Everything on at 3440 x 1440, in a window and in full screen.
        add(f"{key}.widescreen-windowed", scenario(key, "ultrawide"))
        add(f"{key}.widescreen-fullscreen", scenario(key, "ultrawide", windowed=False, borderless=False))
        # Narrower than 16:9: the field of view too, and the narrow branches of the caves.
        add(f"{key}.widescreen-narrow", scenario(key, "narrow", windowed=False, borderless=False,
                                                 fb=False, intro=False))
        # 16:9 without a custom resolution: the geometry turns the fixes off, nothing is done.
        add(f"{key}.widescreen-native", scenario(key, "native", custom=False, windowed=False,
                                                 borderless=False))
        # The HUD fix without the aspect ratio fix: letterboxing still goes.
        add(f"{key}.hud-without-aspect", scenario(key, "ultrawide", custom=False, windowed=False,
                                                  borderless=False, aspect_fix=False))

        # No place of any group: each group's failure lines, narrow so that the FOV step searches.
        failed = []
        if key == "mgs2":
            failed = ["MGS 2: Scale Effects: Pattern scan failed.", "MGS 2: Aspect Ratio: Pattern scan failed.",
                      "MGS 2: FOV: Pattern scan failed.", "MGS 2: HUD Fix: Pattern scan failed.",
                      "MGS 2: Radar Fix: Pattern scan failed.", "MGS 2: Codec Portraits: Pattern scan failed.",
                      "MGS 2: Motion Blur: Pattern scan failed.",
                      "MGS 2 | MGS 3: Letterboxing: Pattern scan failed."]
        elif key == "mgs3":
            failed = ["MG/MG2 | MGS 3: Aspect Ratio: Pattern scan failed.", "MGS 3: FOV: Pattern scan failed.",
                      "MGS 3: HUD Width: Pattern scan failed.",
                      "MGS 2 | MGS 3: Letterboxing: Pattern scan failed."]
        else:
            failed = ["MG/MG2 | MGS 3: Aspect Ratio: Pattern scan failed.",
                      "MG1/MG2: HUD Width: Pattern scan failed."]
        add(f"{key}.widescreen-no-sites", scenario(
            key, "narrow", image="no-sites", display=[lines(f"{ALL}: Custom Resolution: Pattern scan failed.")],
            widescreen=[lines(*failed)], windowed=False, borderless=False, fb=False, intro=False))

        # Covered code that differs from what a cave was written for: refused, left as it is.
        full = widescreen_fixes(key, ultrawide, True, True, True, True, True)
        if key == "mgs2":
            odd = replace(full, "MGS 2: Scale Effects X 2", [refused("MGS 2: Scale Effects X 2", "effects_x2")])
            # X 2's result stays the game's; X and Y are scaled.
            odd = [Fix(f.lines, f.patches, {"effects": {**f.results["effects"],
                                                        "x2": GAME_RESULTS["effects"]["x2"]}})
                   if "effects" in f.results else f for f in odd]
            odd = replace(odd, "MGS 2: Aspect Ratio", [refused("MGS 2: Aspect Ratio", "aspect")])
            odd = replace(odd, "MGS 2: Radar Height Offset",
                          [refused("MGS 2: Radar Height Offset", "radar+0x88")])
            odd = [Fix(f.lines, f.patches, {"radar": {**f.results["radar"], "y": GAME_RESULTS["radar"]["y"]}})
                   if "radar" in f.results else f for f in odd]
        else:
            odd = replace(full, "MG/MG2 | MGS 3: Aspect Ratio",
                          [refused("MG/MG2 | MGS 3: Aspect Ratio", "aspect")])
            label = "MGS 3: HUD Width" if key == "mgs3" else "MG1/MG2: HUD Width"
            odd = replace(odd, label, [refused(label, "hud3+22")])
        add(f"{key}.odd-widescreen-detours", scenario(key, "ultrawide", image=f"{key}-odd-detours",
                                                      widescreen=odd))

        # Byte patches whose signature matches where its fields are not the instructions meant.
        odd = replace(full, "MGS 2: Motion Blur", [not_patched("MGS 2: Motion Blur", "blur")])
        odd = replace(odd, "MGS 2 | MGS 3: Letterboxing",
                      [not_patched("MGS 2 | MGS 3: Letterboxing", "letterbox+6")])
        add(f"{key}.odd-byte-patches", scenario(key, "ultrawide", image=f"{key}-odd-patches",
                                                odd_patches=True, widescreen=odd))

    # MGS 2: effects at 1280 x 720 take the game's own constants (detoured all the same).
    add("mgs2.effects-720p", scenario("mgs2", "720p", windowed=False, borderless=False, fb=False,
                                      intro=False))
    # A missing HUD width and radar: one line each; the radar's one skips all three detours.
    sc = scenario("mgs2", "ultrawide", image="mgs2-no-hud-radar",
                  widescreen=(effects(ultrawide, True) + aspect("mgs2", ultrawide)
                              + mgs2_hud(ultrawide, radar=False, hud_width=False)
                              + motion_blur(True) + [LETTERBOXING]))
    add("mgs2.no-hud-radar", sc)
