; Borderless window: the games load the window style into r9d, the fourth argument of their
; window creation; these caves replace it by WS_POPUP | WS_VISIBLE.
default rel
bits 64

extern MGS2BorderlessReturn
extern BorderlessReturn

global MGS2BorderlessCave
global BorderlessCave

section .text

; MGS 2: the style comes from the game's frame at rbp+0xB0.
MGS2BorderlessCave:
    mov     ecx, dword [r13+8]          ; covered
    mov     rax, qword [rbp-0x68]       ; covered
    mov     r9d, dword [rbp+0xB0]       ; covered: the game's own window style
    mov     r9d, 0x90000000             ; added: a borderless pop-up in its place
    jmp     [rel MGS2BorderlessReturn]  ; back behind the covered bytes

; MG/MG2 and MGS 3.
BorderlessCave:
    mov     rax, qword [rbp+0xC8]       ; covered
    mov     qword [rsp+0x48], r12       ; covered: the game's stack slot at rsp+0x48
    mov     qword [rsp+0x40], rax       ; covered: the game's stack slot at rsp+0x40
    mov     r9d, 0x90000000             ; added: a borderless pop-up over the game's style
    jmp     [rel BorderlessReturn]      ; back behind the covered bytes
