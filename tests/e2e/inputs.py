"""The input and rendering group's places (inputs.asm) and scenarios.

SITES: per game (mgs2, mgs3, mg), signature id -> the labels where it matches in that game's image.
GAME_RESULTS: per routine, what it leaves behind when the game's own code runs (field -> value).
images(game_image): images of this group's own, for example a site laid out otherwise.
scenarios(add): registers this group's end-to-end scenarios.
"""

SITES = {"mgs2": {}, "mgs3": {}, "mg": {}}
GAME_RESULTS = {}


def images(game_image):
    return {}


def scenarios(add):
    pass
