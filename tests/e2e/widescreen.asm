; Widescreen: the places of the effects, aspect ratio, field of view, HUD, letterboxing and motion blur group, laid out as the games have them.
; Included by game.asm once per GROUP_PART (CODE, WATCHES, RUNS, DATA); see there.

%ifidn GROUP_PART, CODE
%elifidn GROUP_PART, WATCHES
%elifidn GROUP_PART, RUNS
%elifidn GROUP_PART, DATA
%endif
