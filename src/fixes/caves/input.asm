; Anisotropic filtering: the game compares a sampler description's filter with the filter it is
; about to use; the cave sets the configured anisotropy into the description and compares with
; the anisotropic filter instead.
; Mouse sensitivity: the game scales each mouse value in xmm0 and converts it to an integer; the
; caves scale it by the configured factor in place of the game's own scaling.
default rel
bits 64

extern gpRenderBackend
extern iAnisotropicFiltering
extern fMouseSensitivityXMulti
extern fMouseSensitivityYMulti
extern AnisotropicFilteringReturn
extern MouseSensitivityXReturn
extern MouseSensitivityYReturn

global AnisotropicFilteringCave
global MouseSensitivityXCave
global MouseSensitivityYCave

section .text

; rax becomes the render backend, rcx is the description's offset in it; at +0x438 lies its
; filter, at +0x44C its maximum anisotropy.
AnisotropicFilteringCave:
    mov     rax, qword [rel gpRenderBackend]       ; covered, first half: the game's pointer variable
    mov     rax, qword [rax]                       ; covered, second half: the render backend
    mov     r9d, dword [rel iAnisotropicFiltering] ; added
    mov     dword [rcx+rax+0x44C], r9d             ; added: the description's maximum anisotropy
    mov     r9d, 0x55                              ; added: the anisotropic filter, in place of the game's
    cmp     dword [rcx+rax+0x438], r9d             ; covered
    jmp     [rel AnisotropicFilteringReturn]       ; back behind the covered bytes

; The horizontal mouse value.
MouseSensitivityXCave:
    mulss     xmm0, dword [rel fMouseSensitivityXMulti] ; added: in place of the game's own scaling
    cvttss2si eax, xmm0                                 ; covered
    movd      xmm0, ecx                                 ; covered
    mov       ecx, dword [rbx+0x24]                     ; covered
    jmp       [rel MouseSensitivityXReturn]             ; back behind the covered bytes

; The vertical mouse value.
MouseSensitivityYCave:
    mulss     xmm0, dword [rel fMouseSensitivityYMulti] ; added: in place of the game's own scaling
    mov       dword [rbx+0x50], edx                     ; covered
    cvttss2si eax, xmm0                                 ; covered
    movd      xmm0, ecx                                 ; covered
    jmp       [rel MouseSensitivityYReturn]             ; back behind the covered bytes
