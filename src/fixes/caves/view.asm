; Aspect ratio and field of view. The games' small routine that yields the 3D picture's aspect
; value from a camera object ends in a return; these caves compute the result and return
; straight to its caller. The field-of-view caves scale the value the games store.
default rel
bits 64

extern fAspectMultiplier
extern FOVReturn
extern MGS2FOVReturn

global AspectRatioCave
global MGS2AspectRatioCave
global FOVCave
global MGS2FOVCave

section .text

; MG/MG2 and MGS 3: the result goes back in xmm0.
AspectRatioCave:
    xorps     xmm0, xmm0                     ; covered
    cmove     rax, rcx                       ; covered: rcx's object when the game's test set ZF
    movss     xmm1, dword [rax+0x14]         ; covered: the object's value
    divss     xmm1, [rel fAspectMultiplier]  ; added: over the screen's factor to 16:9
    movaps    xmm0, xmm1                     ; added: as the routine's result
    ret                                      ; added: ends the game's routine for it

; MGS 2: the value is loaded into xmm0 itself.
MGS2AspectRatioCave:
    xorps     xmm1, xmm1                     ; covered
    cmove     rax, rcx                       ; covered: rcx's object when the game's test set ZF
    movss     xmm0, dword [rax+0x14]         ; covered: the object's value, the result
    divss     xmm0, [rel fAspectMultiplier]  ; added: over the screen's factor to 16:9
    ret                                      ; added: ends the game's routine for it

; MGS 3 stores the field of view from xmm2 into its camera.
FOVCave:
    mulss     xmm2, [rel fAspectMultiplier]  ; added: narrower by the screen's factor
    movss     dword [rcx+0x338], xmm2        ; covered: the game's store
    movaps    oword [rsp+0x50], xmm15        ; covered: the game's stack slot
    jmp       [rel FOVReturn]                ; back behind the covered bytes

; MGS 2 stores it between two register saves.
MGS2FOVCave:
    mulss     xmm2, [rel fAspectMultiplier]  ; added: narrower by the screen's factor
    movaps    oword [rax-0x68], xmm11        ; covered
    movss     dword [rcx+0x300], xmm2        ; covered: the game's store
    movaps    oword [rax-0x78], xmm12        ; covered
    jmp       [rel MGS2FOVReturn]            ; back behind the covered bytes
