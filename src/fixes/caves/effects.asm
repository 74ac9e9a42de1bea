; Effects scaling (MGS 2): the game divides two float constants by integers it converts to
; floats; these caves load the constants scaled to the screen in their place.
default rel
bits 64

extern fEffectsScaleX
extern fEffectsScaleY
extern EffectsScaleXReturn
extern EffectsScaleX2Return
extern EffectsScaleYReturn

global EffectsScaleXCave
global EffectsScaleX2Cave
global EffectsScaleYCave

section .text

; The game has just loaded its X constant into xmm1 and divides it by eax as a float.
EffectsScaleXCave:
    movss     xmm1, [rel fEffectsScaleX]     ; added: the scaled constant over the game's
    mov       rcx, qword [rbp-0x60]          ; covered
    movd      xmm0, eax                      ; covered
    cvtdq2ps  xmm0, xmm0                     ; covered: the integer as a float
    divss     xmm1, xmm0                     ; covered: the constant over it
    jmp       [rel EffectsScaleXReturn]      ; back behind the covered bytes

; The earlier use of the same constant, which the game doubles.
EffectsScaleX2Cave:
    movss     xmm1, [rel fEffectsScaleX]     ; added: the scaled constant over the game's
    cvtdq2ps  xmm0, xmm0                     ; covered
    divss     xmm1, xmm0                     ; covered
    movd      xmm0, dword [rbp-0x4]          ; covered
    addss     xmm1, xmm1                     ; covered: doubles it
    jmp       [rel EffectsScaleX2Return]     ; back behind the covered bytes

; The game loads its Y constant here.
EffectsScaleYCave:
    movss     xmm1, [rel fEffectsScaleY]     ; in place of the covered load of the game's constant
    mov       qword [rsp+0x4F8], rbx         ; covered: the game's stack slot
    jmp       [rel EffectsScaleYReturn]      ; back behind the covered bytes
