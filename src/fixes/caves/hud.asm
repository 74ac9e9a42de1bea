; HUD, radar and codec portraits: the games' 2D overlay factors, sizes and positions, replaced
; with values that keep it in a centred 16:9 area.
default rel
bits 64

extern bNarrowAspect
extern fAspectMultiplier
extern iHUDWidth
extern iHUDHeight
extern iHUDWidthOffset
extern iHUDHeightOffset
extern fHUDScaleX
extern fHUDScaleY
extern fMGS2HUDScaleX
extern fMGS2HUDScaleY
extern fMGS2HUDOffsetY
extern RadarHeightOffsetTarget
extern MGS2HUDWidthReturn
extern RadarWidthReturn
extern RadarWidthOffsetReturn
extern RadarHeightOffsetReturn
extern CodecPortraitsReturn
extern HUDWidthReturn

global MGS2HUDWidthCave
global RadarWidthCave
global RadarWidthOffsetCave
global RadarHeightOffsetCave
global CodecPortraitsCave
global HUDWidthCave

section .text

; MGS 2 divides its horizontal HUD factor (xmm7) by the width between two floats of the HUD.
MGS2HUDWidthCave:
    movss     xmm0, dword [rdi+0x10]         ; covered
    movaps    xmm2, xmm7                     ; covered: replaced at once
    movss     xmm2, [rel fMGS2HUDScaleX]     ; added: the factor for the 16:9 area
    subss     xmm0, dword [rdi+0x8]          ; covered: the width
    divss     xmm2, xmm0                     ; covered: the factor over it
    movss     xmm9, [rel fMGS2HUDScaleY]     ; added: the vertical factor
    movss     xmm10, [rel fMGS2HUDOffsetY]   ; added: the vertical offset
    jmp       [rel MGS2HUDWidthReturn]       ; back behind the covered bytes

; The radar's size: width in ebx and height in eax, times the game's scale factors.
RadarWidthCave:
    mov       ebx, [rel iHUDWidth]           ; added: the 16:9 area's width
    cmp       byte [rel bNarrowAspect], 1    ; added
    jne       .scale                         ; added
    mov       eax, [rel iHUDHeight]          ; added: on a narrow screen its height as well
.scale:
    mov       r8d, eax                       ; covered
    mov       eax, ebx                       ; covered
    imul      eax, dword [rsi+0xC]           ; covered
    mov       ecx, r8d                       ; covered
    imul      ecx, dword [rsi+0x10]          ; covered
    jmp       [rel RadarWidthReturn]         ; back behind the covered bytes

; The radar's horizontal position, rounded by the game, moves right by the area's left edge.
RadarWidthOffsetCave:
    sar       r9d, 8                         ; covered
    add       eax, edx                       ; covered
    mov       ecx, r9d                       ; covered
    sar       eax, 9                         ; covered
    shr       ecx, 31                        ; covered
    add       r9d, ecx                       ; covered
    mov       ecx, [rel iHUDWidthOffset]     ; added
    add       eax, ecx                       ; added: the left edge onto the position
    jmp       [rel RadarWidthOffsetReturn]   ; back behind the covered bytes

; Its vertical position moves down by the area's top edge before the game stores it.
RadarHeightOffsetCave:
    sar       edx, 8                         ; covered
    mov       eax, edx                       ; covered
    shr       eax, 31                        ; covered
    add       edx, eax                       ; covered: the game's position
    mov       eax, [rel iHUDHeightOffset]    ; added
    add       edx, eax                       ; added: the top edge onto it
    mov       rax, [rel RadarHeightOffsetTarget] ; added: the game variable the store writes
    mov       dword [rax], edx               ; covered: the game's store, through that address
    xor       eax, eax                       ; added
    jmp       [rel RadarHeightOffsetReturn]  ; back behind the covered bytes

; The codec portraits' position: on a narrow screen their width (xmm5) shrinks by the factor;
; on a wide one the position itself does, and xmm4's share of it, in place of the game's term.
; The wide branch needs xmm15 as scratch, which the x64 convention has every function keep for
; its caller, so it hands it back as it found it. The copy lives on the stack of the thread that
; runs the cave, never in a slot of this DLL, which two threads could share. There is no red zone
; on Windows x64: the system may write below rsp (exception dispatch does), so rsp first moves
; down over the 16 bytes, which then lie above rsp while they hold the copy. lea leaves the
; flags alone; movups, since nothing makes rsp 16-byte aligned at the hook.
CodecPortraitsCave:
    cmp       byte [rel bNarrowAspect], 1    ; added
    jne       .wide                          ; added
    divss     xmm5, [rel fAspectMultiplier]  ; added
    addss     xmm0, dword [rax+0x60]         ; covered
    cvttss2si eax, xmm4                      ; covered
    movss     xmm4, dword [rbx+0x64]         ; covered
    jmp       [rel CodecPortraitsReturn]     ; back behind the covered bytes
.wide:
    lea       rsp, [rsp-16]                  ; added: room for xmm15 on the game's stack
    movups    [rsp], xmm15                   ; added: the caller's xmm15
    divss     xmm0, [rel fAspectMultiplier]  ; added
    movss     xmm15, xmm4                    ; added
    divss     xmm15, [rel fAspectMultiplier] ; added
    addss     xmm0, xmm15                    ; added: in place of the game's addition
    movups    xmm15, [rsp]                   ; added: the caller's xmm15 back
    lea       rsp, [rsp+16]                  ; added: the game's rsp
    cvttss2si eax, xmm4                      ; covered
    movss     xmm4, dword [rbx+0x64]         ; covered
    jmp       [rel CodecPortraitsReturn]     ; back behind the covered bytes

; MGS 3 and MG1/MG2: the HUD factors go into xmm14 and xmm15, over what the game loaded.
HUDWidthCave:
    movss     xmm14, [rel fHUDScaleX]        ; added
    movss     xmm15, [rel fHUDScaleY]        ; added: both in place of the covered load
    mov       r12d, 0x200                    ; covered: the game's 512
    jmp       [rel HUDWidthReturn]           ; back behind the covered bytes
