"""What the rig knows of a synthetic game image before it is built."""

from dataclasses import dataclass, field

POISON = 0xEEEEEEEEEEEEEEEE  # what a register or slot holds that the game has not set


@dataclass
class GameImage:
    defines: list                # -D switches of game.asm
    sites: dict                  # signature id -> sites (labels) where it matches, in address order
    memset_from: str = "VCRUNTIME140.dll"
    imports: dict = field(default_factory=dict)  # further DLL -> functions imported by name
    delay_imports: str | None = None             # the label of a delay-load table game.asm lays out

    @property
    def routines(self):
        return sorted({s for labels in self.sites.values() for s in labels})
