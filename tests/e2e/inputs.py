"""The input and rendering group's places (inputs.asm) and scenarios.

SITES: per game (mgs2, mgs3, mg), signature id -> the labels where it matches in that game's image.
GAME_RESULTS: per routine, what it leaves behind when the game's own code runs (field -> value).
images(game_image): images of this group's own, for example a site laid out otherwise.
scenarios(add): registers this group's end-to-end scenarios.
"""

from dataclasses import dataclass

from expect import ALL, DETECTED, MG, MGS2, MGS3, NATIVE, START, Detour, Fix, Scenario, config, game, le

MG_MGS3 = "MG/MG2 | MGS 3"
MGS2_MGS3 = "MGS 2 | MGS 3"

TEXTURES = [f"tex{n}" for n in range(9)]
# Every game's image holds every place of the group: the fixes alone decide which game gets a step.
_SITES = {"cursor": ["cursor"], "windowed-check": ["iwc"], "show-window": ["swc"],
          "fullscreen-end": ["sfe"], "anisotropic": ["aniso"], "mouse": ["mouse"],
          "texture": TEXTURES, "texture9": ["tex9"]}
SITES = {game_key: dict(_SITES) for game_key in ("mgs2", "mgs3", "mg")}

SIXTEEN_MB = 0x01000000
GAME_RESULTS = {
    "cursor": {"shown": 1, "cursor": 0x7F00},
    "iwc": {"behind_test": 0},
    "swc": {"shown_as": 5, "set_up": 0x2B0B0B0B},
    "sfe": {"ended": 1},
    # cmp of the filter 0x15 with the game's 0x15: ZF PF
    "aniso": {"flags": 0x44, "r9": 0x15, "backend": 0, "anisotropy": 1},
    # 10.0 * 2.0 and -7.0 * 3.0, the game's own factors
    "mouse": {"x": 20, "x_xmm0": 0x11111111, "x_ecx": 0x24242424,
              "y_edx": 0x0C0C0C0C, "y": 0xFFFFFFEB, "y_xmm0": 0x10101010},
    **{f"tex{n}": {"size": SIXTEEN_MB} for n in range(10)},
}


def images(game_image):
    odd = {}
    for key in ("mgs2", "mgs3", "mg"):
        odd[f"{key}-odd-cursor"] = game_image(key, "ODD_CURSOR")
        odd[f"{key}-odd-windowed-check"] = game_image(key, "ODD_WINDOWED_CHECK")
        odd[f"{key}-far-fullscreen-end"] = game_image(key, "FAR_FULLSCREEN_END")
    odd["mgs3-odd-mouse-y"] = game_image("mgs3", "ODD_MOUSE_Y")
    for key in ("mgs3", "mg"):
        odd[f"{key}-five-textures"] = game_image(key, "FIVE_TEXTURES", texture=TEXTURES[:5])
    odd["mgs3-no-texture9"] = game_image("mgs3", "NO_TEXTURE9", texture9=[])
    return odd


# --- what each fix writes and logs ------------------------------------------------------------

CURSOR = Fix([f"{ALL}: Mouse Cursor: Address is {{cursor}}",
              f"{ALL}: Mouse Cursor: Patched instruction."],
             [("cursor", "EB")],
             {"cursor": {"shown": 0, "cursor": 0}})

# SetFullscreenEnd lies 0x20 bytes behind ShowWindowCall: the jump from ShowWindowCall + 4 skips 0x1c.
BACKGROUND_FOUND = [f"{ALL}: Disable Background Input: IsWindowedCheck at {{iwc}}",
                    f"{ALL}: Disable Background Input: ShowWindowCall at {{swc}}",
                    f"{ALL}: Disable Background Input: SetFullscreenEnd at {{sfe}}"]
BACKGROUND = Fix(BACKGROUND_FOUND + [f"{ALL}: Disable Background Input: ShowWindowCall jmp skipping 1c bytes"],
                 [("iwc+7", "90 90 90 90 90 90"), ("swc+2", "EB 1C")],
                 {"iwc": {"behind_test": 1}, "swc": {"shown_as": 0, "set_up": 0}})


def anisotropic(samples):
    # cmp of the filter 0x15 with 0x55: CF SF PF
    return Fix([f"{MGS2_MGS3}: Anisotropic Filtering: gpRenderBackend = {{backend_ptr}}",
                f"{MGS2_MGS3}: Anisotropic Filtering: Hook length is 15 bytes",
                f"{MGS2_MGS3}: Anisotropic Filtering: Hook address is {{aniso}}"],
               [("aniso", Detour("AnisotropicFilteringCave", 15,
                                 "48 8B 05 ?? ?? ?? ?? 48 8B 00 44 8B 0D ?? ?? ?? ?? "
                                 "44 89 8C 01 4C 04 00 00 41 B9 55 00 00 00 44 39 8C 01 38 04 00 00 "
                                 "FF 25 ?? ?? ?? ??"))],
               {"aniso": {"flags": 0x85, "r9": 0x55, "anisotropy": samples}})


MOUSE_CAVES = {
    "X": ("mouse", Detour("MouseSensitivityXCave", 16,
                          "F3 0F 59 05 ?? ?? ?? ?? F3 0F 2C C0 66 0F 6E C1 8B 4B 24 FF 25 ?? ?? ?? ??")),
    "Y": ("mouse+51", Detour("MouseSensitivityYCave", 16,
                             "F3 0F 59 05 ?? ?? ?? ?? 89 53 50 F3 0F 2C C0 66 0F 6E C1 FF 25 ?? ?? ?? ??")),
}


def mouse_sensitivity(x, y):
    """x, y: the integer each axis leaves, or the factor as the refusal prints it (a str): that
    axis is not hooked and the game's own scaling stays."""
    lines, patches, results = [], [], {}
    for axis, value in (("X", x), ("Y", y)):
        label = f"MGS 3: Mouse Sensitivity {axis}"
        if isinstance(value, str):
            lines.append(f"{label}: Multiplier {value} would break the axis, not hooked.")
            continue
        site, detour = MOUSE_CAVES[axis]
        lines += [f"{label}: Hook length is 16 bytes", f"{label}: Hook address is {{{site}}}"]
        patches.append((site, detour))
        results[axis.lower()] = value
    return Fix(lines, patches, {"mouse": results} if results else {})


def texture_buffer(size_bytes, shown, places=9, last=True):
    """size_bytes: the immediate written, little-endian hex; shown: the size as the log prints it.
    With fewer than nine places of the first form the step ends at the first missing one; last:
    whether the image holds the place of the second form."""
    label = f"{MG_MGS3}: Texture Buffer Size"
    lines, patches, results = [], [], {}
    numbered = [(n, f"tex{n}") for n in range(places)] + ([(9, "tex9")] if places == 9 and last else [])
    for n, place in numbered:
        lines += [f"{label}: #{n} ({{{place}}}) old buffer size: 16777216",
                  f"{label}: #{n} ({{{place}}}) new buffer size: {shown}"]
        patches.append((f"{place}+3", size_bytes))
        results[place] = {"size": le(size_bytes)}
    if places < 9 or not last:
        lines.append(f"{label}: #{places}: Pattern scan failed.")
    return Fix(lines, patches, results)


def logged(*texts):
    return Fix(list(texts))


# --- INI files ---------------------------------------------------------------------------------

@dataclass
class Settings:
    windowed: bool = False
    cursor: bool = False
    background: bool = False
    samples: int | None = None
    mouse: bool = False
    mouse_x: str | None = None   # as the INI writes it
    mouse_y: str | None = None
    texture: int | None = None

    # A 16:9 size with the custom resolution off: the aspect is native, so the widescreen fixes
    # (the MG1/MG2 HUD width among them, which no setting turns off) stay out of these logs.
    def ini(self):
        text = "[Custom Resolution]\nWidth = 1920\nHeight = 1080\n"
        if self.windowed:
            text += "Windowed = true\n"
        if self.samples is not None:
            text += f"[Anisotropic Filtering]\nSamples = {self.samples}\n"
        if self.background:
            text += "[Disable Background Input]\nEnabled = true\n"
        if self.cursor:
            text += "[Disable Mouse Cursor]\nEnabled = true\n"
        if self.mouse or self.mouse_x or self.mouse_y:
            text += "[Mouse Sensitivity]\n" + ("Enabled = true\n" if self.mouse else "")
            text += f"X Multiplier = {self.mouse_x}\n" if self.mouse_x else ""
            text += f"Y Multiplier = {self.mouse_y}\n" if self.mouse_y else ""
        if self.texture is not None:
            text += f"[Texture Buffer]\nSizeMB = {self.texture}\n"
        return text

    def config(self):
        samples = self.samples or 0
        return config(width=1920, height=1080, windowed=int(self.windowed), samples=samples,
                      samples_clamped=16 if samples > 16 else None, cursor=int(self.cursor),
                      mouse=int(self.mouse), mouse_x=f"{float(self.mouse_x or 0):.2f}",
                      mouse_y=f"{float(self.mouse_y or 0):.2f}", texture=self.texture or 0)


WINDOWED_INPUT = Settings(windowed=True, cursor=True, background=True)
FULL_SCREEN_INPUT = Settings(cursor=True, background=True)
MOUSE = Settings(mouse=True, mouse_x="1.25", mouse_y="0.5")
EVERYTHING = Settings(windowed=True, cursor=True, background=True, samples=16, mouse=True,
                      mouse_x="1.25", mouse_y="0.5", texture=64)

# Per game: its key (image), executable, and whether anisotropic filtering, mouse sensitivity and
# the texture buffer serve it (the cursor and background input serve all three).
GAMES = [
    ("mgs2", MGS2, True, False, False),
    ("mgs3", MGS3, True, True, True),
    ("mg", MG, False, False, True),
]
OTHER_NAMES = {"mgs2": "metal gear solid2.exe", "mgs3": "Game.exe", "mg": "METAL GEAR.EXE"}

# Texture sizes: MB -> the immediate written and the size as "%d" shows it.
TEXTURE_SIZES = {
    17: ("00 00 10 01", "17825792"),
    64: ("00 00 00 04", "67108864"),
    2048: ("00 00 00 80", "-2147483648"),
    4095: ("00 00 F0 FF", "-1048576"),
}


def scenarios(add):
    for key, exe, has_aniso, has_mouse, has_texture in GAMES:
        def scenario(name, settings, fixes, image=key):
            add(f"{key}.{name}", Scenario(image, exe, settings.ini(),
                START + settings.config() + NATIVE + game(exe, DETECTED[exe]), fixes))

        scenario("cursor-background-windowed", WINDOWED_INPUT, [CURSOR, BACKGROUND])
        # Full screen: the cursor place is still searched, found, and left alone; background input is off.
        scenario("cursor-background-full-screen", FULL_SCREEN_INPUT, [])
        scenario("cursor-only", Settings(windowed=True, cursor=True), [CURSOR])
        scenario("background-only", Settings(windowed=True, background=True), [BACKGROUND])

        for samples in (0, 4, 16, 32):
            fixes = [anisotropic(min(samples, 16))] if has_aniso and samples > 0 else []
            scenario(f"samples-{samples}", Settings(samples=samples), fixes)

        for size in (16, 17, 64, 2048, 4095, 4096):
            if not has_texture or size == 16:
                fixes = []
            elif size == 4096:
                fixes = [logged(f"{MG_MGS3}: Texture Buffer Size: 4096 MB is too large (at most 4095), not patched.")]
            else:
                fixes = [texture_buffer(*TEXTURE_SIZES[size])]
            scenario(f"texture-{size}", Settings(texture=size), fixes)

        scenario("mouse", MOUSE, [mouse_sensitivity(12, 0xFFFFFFFD)] if has_mouse else [])  # 12.5, -3.5
        # Without the multiplier keys both factors are 0.0, which would stop both axes: neither is hooked.
        scenario("mouse-no-multipliers", Settings(mouse=True),
                 [mouse_sensitivity("0.00", "0.00")] if has_mouse else [])
        # One axis refused, the other hooked: 10.0 * 2.0 stays the game's 20; -7.0 * 2.0 = -14.
        scenario("mouse-missing-x", Settings(mouse=True, mouse_y="2.0"),
                 [mouse_sensitivity("0.00", 0xFFFFFFF2)] if has_mouse else [])
        # 10.0 * -1.5 = -15; -7.0 * 3.0 stays the game's -21.
        scenario("mouse-zero-y", Settings(mouse=True, mouse_x="-1.5", mouse_y="0"),
                 [mouse_sensitivity(0xFFFFFFF1, "0.00")] if has_mouse else [])

        everything = [CURSOR, BACKGROUND]
        everything += [anisotropic(16)] if has_aniso else []
        everything += [mouse_sensitivity(12, 0xFFFFFFFD)] if has_mouse else []
        everything += [texture_buffer(*TEXTURE_SIZES[64])] if has_texture else []
        scenario("inputs-everything", EVERYTHING, everything)

        failed = [f"{ALL}: Mouse Cursor: Pattern scan failed.",
                  f"{ALL}: Disable Background Input: Pattern scan failed."]
        failed += [f"{MGS2_MGS3}: Anisotropic Filtering: Sampler state pattern scan failed."] if has_aniso else []
        failed += ["MGS 3: Mouse Sensitivity: Pattern scan failed."] if has_mouse else []
        failed += [f"{MG_MGS3}: Texture Buffer Size: #0: Pattern scan failed."] if has_texture else []
        scenario("inputs-no-sites", EVERYTHING, [logged(*failed)], image="no-sites")
        # In full screen the cursor search runs all the same and reports the missing place.
        scenario("full-screen-no-sites", FULL_SCREEN_INPUT, [logged(failed[0])], image="no-sites")

        # Refusals: the signature matches other code; nothing is written there.
        scenario("odd-cursor", WINDOWED_INPUT,
                 [logged(f"{ALL}: Mouse Cursor: Unexpected code at {{cursor}}, not patched."), BACKGROUND],
                 image=f"{key}-odd-cursor")
        scenario("odd-windowed-check", WINDOWED_INPUT,
                 [CURSOR, logged(*BACKGROUND_FOUND,
                                 f"{ALL}: Disable Background Input: Unexpected code at {{iwc}}, not patched.")],
                 image=f"{key}-odd-windowed-check")
        scenario("far-fullscreen-end", WINDOWED_INPUT,
                 [CURSOR, logged(*BACKGROUND_FOUND,
                                 f"{ALL}: Disable Background Input: Unexpected code at {{sfe}}, not patched.")],
                 image=f"{key}-far-fullscreen-end")
        if has_mouse:  # the horizontal detour is placed all the same
            both = mouse_sensitivity(12, 0xFFFFFFFD)
            scenario("odd-mouse-y", MOUSE,
                     [Fix(both.lines[:2] + ["MGS 3: Mouse Sensitivity Y: Unexpected code at {mouse+51}, not hooked."],
                          both.patches[:1], {"mouse": {"x": 12}})],
                     image=f"{key}-odd-mouse-y")
        if has_texture:
            scenario("five-textures", Settings(texture=64), [texture_buffer(*TEXTURE_SIZES[64], places=5)],
                     image=f"{key}-five-textures")
        if key == "mgs3":
            scenario("no-texture9", Settings(texture=64), [texture_buffer(*TEXTURE_SIZES[64], last=False)],
                     image="mgs3-no-texture9")

        # Under a name that is none of the games' the group does nothing at all.
        other = OTHER_NAMES[key]
        add(f"{key}.inputs-unknown-name", Scenario(key, other, EVERYTHING.ini(),
            START + EVERYTHING.config() + NATIVE + game(other)))
