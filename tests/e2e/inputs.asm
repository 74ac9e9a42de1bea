; Input and rendering: the places of the mouse cursor, background input, anisotropic filtering, mouse sensitivity and texture buffer group, laid out as the games have them.
; Included by game.asm once per GROUP_PART (CODE, WATCHES, RUNS, DATA); see there.

%ifidn GROUP_PART, CODE
%elifidn GROUP_PART, WATCHES
%elifidn GROUP_PART, RUNS
%elifidn GROUP_PART, DATA
%endif
