; The cave rig's machine side: enters a piece of code with every general register, xmm0-xmm15
; and the flags as a MachineState gives them, on the scratch stack that state's rsp points at,
; and captures the whole state again where the code reaches the exit sequence.
default rel
bits 64

global RigRun
global RigExit
global RigFault

; MachineState: rax..r15 in encoding order, rflags, rip, then xmm0..xmm15.
%define STATE_RSP    4*8
%define STATE_RFLAGS 16*8
%define STATE_XMM    18*8

section .bss
align 8
hostRsp:   resq 1  ; the C++ caller's stack, with its saved registers
outState:  resq 1
entry:     resq 1
codeRax:   resq 1  ; the code's rax while the capture needs rax as its base
align 16
           resq 4
exitStack:         ; for the flag capture, so that nothing of the code's stack is touched

section .text

; void RigRun(const MachineState* in, MachineState* out, const void* code)
RigRun:
    push    rbx
    push    rbp
    push    rdi
    push    rsi
    push    r12
    push    r13
    push    r14
    push    r15
    sub     rsp, 168
    movdqu  [rsp+0], xmm6
    movdqu  [rsp+16], xmm7
    movdqu  [rsp+32], xmm8
    movdqu  [rsp+48], xmm9
    movdqu  [rsp+64], xmm10
    movdqu  [rsp+80], xmm11
    movdqu  [rsp+96], xmm12
    movdqu  [rsp+112], xmm13
    movdqu  [rsp+128], xmm14
    movdqu  [rsp+144], xmm15
    mov     [hostRsp], rsp
    mov     [outState], rdx
    mov     [entry], r8

    ; Nothing from here on changes the flags.
    push    qword [rcx+STATE_RFLAGS]
    popfq
    movdqu  xmm0, [rcx+STATE_XMM+0]
    movdqu  xmm1, [rcx+STATE_XMM+16]
    movdqu  xmm2, [rcx+STATE_XMM+32]
    movdqu  xmm3, [rcx+STATE_XMM+48]
    movdqu  xmm4, [rcx+STATE_XMM+64]
    movdqu  xmm5, [rcx+STATE_XMM+80]
    movdqu  xmm6, [rcx+STATE_XMM+96]
    movdqu  xmm7, [rcx+STATE_XMM+112]
    movdqu  xmm8, [rcx+STATE_XMM+128]
    movdqu  xmm9, [rcx+STATE_XMM+144]
    movdqu  xmm10, [rcx+STATE_XMM+160]
    movdqu  xmm11, [rcx+STATE_XMM+176]
    movdqu  xmm12, [rcx+STATE_XMM+192]
    movdqu  xmm13, [rcx+STATE_XMM+208]
    movdqu  xmm14, [rcx+STATE_XMM+224]
    movdqu  xmm15, [rcx+STATE_XMM+240]
    mov     rax, [rcx+0]
    mov     rdx, [rcx+16]
    mov     rbx, [rcx+24]
    mov     rbp, [rcx+40]
    mov     rsi, [rcx+48]
    mov     rdi, [rcx+56]
    mov     r8, [rcx+64]
    mov     r9, [rcx+72]
    mov     r10, [rcx+80]
    mov     r11, [rcx+88]
    mov     r12, [rcx+96]
    mov     r13, [rcx+104]
    mov     r14, [rcx+112]
    mov     r15, [rcx+120]
    mov     rsp, [rcx+STATE_RSP]
    mov     rcx, [rcx+8]
    jmp     [entry]

; Entered through the exit sequence, an absolute jump that changes nothing but rip.
RigExit:
    mov     [codeRax], rax
    mov     rax, [outState]
    mov     [rax+8], rcx
    mov     [rax+16], rdx
    mov     [rax+24], rbx
    mov     [rax+40], rbp
    mov     [rax+48], rsi
    mov     [rax+56], rdi
    mov     [rax+64], r8
    mov     [rax+72], r9
    mov     [rax+80], r10
    mov     [rax+88], r11
    mov     [rax+96], r12
    mov     [rax+104], r13
    mov     [rax+112], r14
    mov     [rax+120], r15
    mov     [rax+STATE_RSP], rsp
    lea     rsp, [exitStack]
    pushfq
    pop     qword [rax+STATE_RFLAGS]
    movdqu  [rax+STATE_XMM+0], xmm0
    movdqu  [rax+STATE_XMM+16], xmm1
    movdqu  [rax+STATE_XMM+32], xmm2
    movdqu  [rax+STATE_XMM+48], xmm3
    movdqu  [rax+STATE_XMM+64], xmm4
    movdqu  [rax+STATE_XMM+80], xmm5
    movdqu  [rax+STATE_XMM+96], xmm6
    movdqu  [rax+STATE_XMM+112], xmm7
    movdqu  [rax+STATE_XMM+128], xmm8
    movdqu  [rax+STATE_XMM+144], xmm9
    movdqu  [rax+STATE_XMM+160], xmm10
    movdqu  [rax+STATE_XMM+176], xmm11
    movdqu  [rax+STATE_XMM+192], xmm12
    movdqu  [rax+STATE_XMM+208], xmm13
    movdqu  [rax+STATE_XMM+224], xmm14
    movdqu  [rax+STATE_XMM+240], xmm15
    mov     rcx, [codeRax]
    mov     [rax], rcx

; Where the rig's exception handler sends a run that faulted; it has recorded the fault itself.
RigFault:
    cld
    mov     rsp, [hostRsp]
    movdqu  xmm6, [rsp+0]
    movdqu  xmm7, [rsp+16]
    movdqu  xmm8, [rsp+32]
    movdqu  xmm9, [rsp+48]
    movdqu  xmm10, [rsp+64]
    movdqu  xmm11, [rsp+80]
    movdqu  xmm12, [rsp+96]
    movdqu  xmm13, [rsp+112]
    movdqu  xmm14, [rsp+128]
    movdqu  xmm15, [rsp+144]
    add     rsp, 168
    pop     r15
    pop     r14
    pop     r13
    pop     r12
    pop     rsi
    pop     rdi
    pop     rbp
    pop     rbx
    ret
