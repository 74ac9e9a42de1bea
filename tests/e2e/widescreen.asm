; Widescreen: the places of the effects, aspect ratio, field of view, HUD, letterboxing and motion blur group, laid out as the games have them.
; Included by game.asm once per GROUP_PART (CODE, WATCHES, RUNS, DATA); see there.
;
; Each place is a routine the checker calls; it keeps what the Windows x64 convention asks of a
; callee (the caves may change xmm9 to xmm15, rbx and r12 on the game's behalf) and leaves its
; results in a table of 32-bit values. Switches (-D), chosen per image by widescreen.py:
;   NO_HUD2, NO_RADAR    MGS 2 without its HUD width place, or without its radar place
;   ODD_EFFECTS          the X 2 place, 43 bytes before the effects match, reads [rbp-0x8]
;   ODD_ASPECT           the aspect ratio routine reads the camera's float at +0x18
;   ODD_RADAR            the radar height place moves edx to eax with another encoding
;   ODD_HUD3             the MGS 3 / MG1/MG2 HUD place loads its vertical factor through rbx
;   ODD_BLUR             the motion blur place converts from xmm2: a 5-byte instruction
;   ODD_LETTERBOX        the letterboxing place stores through rcx: a 6-byte instruction at + 5

%ifdef GAME_MGS2
  %define WS_EFFECTS
  %define WS_ASPECT2
  %define WS_FOV2
  %ifndef NO_HUD2
    %define WS_HUD2
  %endif
  %ifndef NO_RADAR
    %define WS_RADAR
  %endif
  %define WS_CODEC
  %define WS_BLUR
  %define WS_LETTERBOX
%elifdef GAME_MGS3
  %define WS_ASPECT1
  %define WS_FOV3
  %define WS_HUD3
  %define WS_LETTERBOX
%elifdef GAME_MG
  ; MG/MG2 shares MGS 3's letterboxing code; the fix leaves it alone there.
  %define WS_ASPECT1
  %define WS_HUD3
  %define WS_LETTERBOX
%endif

%ifdef WS_ASPECT1
  %define WS_ASPECT
%elifdef WS_ASPECT2
  %define WS_ASPECT
%endif
%ifdef WS_FOV3
  %define WS_FOV
%elifdef WS_FOV2
  %define WS_FOV
%endif

%ifidn GROUP_PART, CODE

; Fails the assembly unless the code has reached label + offset.
%macro AT 2
    times (($ - %1) == %2) - 1 db 0
%endmacro

%macro GAME_ENTER 0
    push rbx
    push rbp
    push rsi
    push rdi
    push r12
    push r13
    push r14
    push r15
    sub rsp, 0xA8
    movdqu [rsp + 0x00], xmm6
    movdqu [rsp + 0x10], xmm7
    movdqu [rsp + 0x20], xmm8
    movdqu [rsp + 0x30], xmm9
    movdqu [rsp + 0x40], xmm10
    movdqu [rsp + 0x50], xmm11
    movdqu [rsp + 0x60], xmm12
    movdqu [rsp + 0x70], xmm13
    movdqu [rsp + 0x80], xmm14
    movdqu [rsp + 0x90], xmm15
%endmacro

%macro GAME_RETURN 0
    movdqu xmm6, [rsp + 0x00]
    movdqu xmm7, [rsp + 0x10]
    movdqu xmm8, [rsp + 0x20]
    movdqu xmm9, [rsp + 0x30]
    movdqu xmm10, [rsp + 0x40]
    movdqu xmm11, [rsp + 0x50]
    movdqu xmm12, [rsp + 0x60]
    movdqu xmm13, [rsp + 0x70]
    movdqu xmm14, [rsp + 0x80]
    movdqu xmm15, [rsp + 0x90]
    add rsp, 0xA8
    pop r15
    pop r14
    pop r13
    pop r12
    pop rdi
    pop rsi
    pop rbp
    pop rbx
    ret
%endmacro

%ifdef WS_EFFECTS
; MGS 2 scales an effect by its X constant over an integer twice (the first time doubled) and
; by its Y constant once. rbp is the frame: [rbp-0x60] the effect object, [rbp-0x4], [rbp-0xC]
; and [rbp-0x10] integers; rdi the first result.
RunEffects:
    GAME_ENTER
    sub rsp, 0x510
    lea rbp, [rsp + 0x80]
    lea rax, [EffectsObject]
    mov [rbp - 0x60], rax
    mov dword [rbp - 0x4], 3
    mov dword [rbp - 0x8], 3
    mov dword [rbp - 0xC], 4
    mov dword [rbp - 0x10], 2
    lea rdi, [EffectsFirst]
    mov rbx, 0x0123456789ABCDEF
    mov eax, 4
    movd xmm0, eax
    movss xmm1, [rel EffectsX]     ; the X constant
global effects_x2
effects_x2:
    cvtdq2ps xmm0, xmm0
    divss xmm1, xmm0
%ifdef ODD_EFFECTS
    movd xmm0, [rbp - 0x8]
%else
    movd xmm0, [rbp - 0x4]
%endif
    addss xmm1, xmm1
    movss [rdi], xmm1              ; doubled: the first result
    cvtdq2ps xmm0, xmm0
    movss [rdi + 4], xmm0
    mov eax, [rbp - 0xC]
    db 0x8B, 0xC8                  ; mov ecx, eax
    db 0x33, 0xD2                  ; xor edx, edx
    movss xmm1, [rel EffectsX]     ; the X constant again: the instruction that ends at the match
    AT effects_x2, 43
global effects
effects:
    mov rcx, [rbp - 0x60]
    movd xmm0, eax
    cvtdq2ps xmm0, xmm0
    divss xmm1, xmm0
    movss [rcx], xmm1
    db 0xF3, 0x0F, 0x11, 0x89, 0x04, 0x01, 0x00, 0x00  ; movss [rcx+0x104], xmm1
    mov eax, [rbp - 0x10]
    db 0x03, 0xC0                  ; add eax, eax
    movd xmm0, eax
    AT effects, 36
    movss xmm1, [rel EffectsY]     ; the Y constant
    mov [rsp + 0x4F8], rbx
    cvtdq2ps xmm0, xmm0
    divss xmm1, xmm0
    movss [rcx + 4], xmm1
    mov rbx, [rsp + 0x4F8]
    lea rsi, [EffectsOut]
    mov eax, [rdi]
    mov [rsi], eax
    mov eax, [rcx]
    mov [rsi + 4], eax
    mov eax, [rcx + 4]
    mov [rsi + 8], eax
    mov eax, [rcx + 0x104]
    mov [rsi + 12], eax
    mov rax, 0x0123456789ABCDEF
    cmp rbx, rax
    sete byte [rsi + 16]           ; rbx came back from its stack slot
    add rsp, 0x510
    GAME_RETURN
%endif

%ifdef WS_ASPECT1
; rcx: the default camera, rdx: where the current camera's address is (0: none). The value at
; +0x14 of the camera, or the routine's own constant when that value is 0, comes back in xmm0.
AspectValue:
    mov rax, [rdx]
    test rax, rax
global aspect
aspect:
    xorps xmm0, xmm0
    cmove rax, rcx
%ifdef ODD_ASPECT
    movss xmm1, [rax + 0x18]
%else
    movss xmm1, [rax + 0x14]
%endif
    ucomiss xmm1, xmm0
    jp short .value
    jne short .value
    movss xmm0, [rel AspectOwn]
    ret
.value:
    movaps xmm0, xmm1
    ret
%endif

%ifdef WS_ASPECT2
; MGS 2's form of the same routine: the value in xmm0 from the start.
AspectValue:
    mov rax, [rdx]
    test rax, rax
global aspect
aspect:
    xorps xmm1, xmm1
    cmove rax, rcx
%ifdef ODD_ASPECT
    movss xmm0, [rax + 0x18]
%else
    movss xmm0, [rax + 0x14]
%endif
    ucomiss xmm0, xmm1
    jne short .value
    movss xmm0, [rel AspectOwn]
    ret
.value:
    ret
%endif

%ifdef WS_ASPECT
; The routine for the current camera, then with none (the default camera's value is 0); and
; whether the stack came back as it was.
RunAspect:
    GAME_ENTER
    sub rsp, 0x20
    mov rsi, rsp
    lea rbx, [AspectOut]
    lea rcx, [AspectDefaultCamera]
    lea rdx, [AspectCurrent]
    call AspectValue
    movd [rbx], xmm0
    lea rcx, [AspectDefaultCamera]
    lea rdx, [AspectNone]
    call AspectValue
    movd [rbx + 4], xmm0
    mov rax, rsi
    sub rax, rsp
    mov [rbx + 8], eax
    add rsp, 0x20
    GAME_RETURN
%endif

%ifdef WS_FOV3
; MGS 3 stores the field of view from xmm2 into its camera (rcx), saves xmm15 and goes on.
RunFOV:
    GAME_ENTER
    sub rsp, 0x60
    lea rcx, [FOVCamera]
    lea rbx, [FOVCamera]
    movss xmm2, [rel FOVValue]
    movss xmm15, [rel FOVSaved]
global fov
fov:
    db 0xF3, 0x0F, 0x11, 0x91, 0x38, 0x03, 0x00, 0x00  ; movss [rcx+0x338], xmm2
    movaps [rsp + 0x50], xmm15
    call FOVNext
    movss xmm0, [rbx + 0x10]
    call FOVNext
    lea rsi, [FOVOut]
    mov eax, [rbx + 0x338]
    mov [rsi], eax
    mov eax, [rsp + 0x50]
    mov [rsi + 4], eax
    mov eax, [rsp + 0x54]
    mov [rsi + 8], eax
    add rsp, 0x60
    GAME_RETURN

FOVNext:
    ret
%endif

%ifdef WS_FOV2
; MGS 2 stores the field of view between two register saves of its frame (rax: rsp at entry).
FOVStore:
    mov rax, rsp
    sub rsp, 0x88
global fov2
fov2:
    movaps [rax - 0x68], xmm11
    db 0xF3, 0x0F, 0x11, 0x91, 0x00, 0x03, 0x00, 0x00  ; movss [rcx+0x300], xmm2
    movaps [rax - 0x78], xmm12
    db 0x48, 0x8B, 0xD9                                ; mov rbx, rcx
    lea rcx, [rbx + 0x310]
    lea rsi, [FOVOut]
    mov edx, [rbx + 0x300]
    mov [rsi], edx
    mov edx, [rax - 0x68]
    mov [rsi + 4], edx
    mov edx, [rax - 0x78]
    mov [rsi + 8], edx
    add rsp, 0x88
    ret

RunFOV:
    GAME_ENTER
    sub rsp, 0x20
    lea rcx, [FOVCamera]
    movss xmm2, [rel FOVValue]
    movss xmm11, [rel FOVSaved]
    movss xmm12, [rel FOVSaved2]
    call FOVStore
    add rsp, 0x20
    GAME_RETURN
%endif

%ifdef WS_HUD2
; MGS 2's HUD transform: the horizontal factor from xmm7 over the HUD's width (floats at
; rdi+0x10 and rdi+0x8); xmm9 and xmm10 hold the vertical factor and offset. The jump at the
; match is the end of the other path, which does not need it.
RunMGS2HUD:
    GAME_ENTER
    lea rdi, [HUD2Object]
    movss xmm7, [rel HUD2Factor]
    movss xmm9, [rel HUD2Vertical]
    movss xmm10, [rel HUD2Offset]
    movss xmm2, [rel HUD2Factor]
    jmp short hud2.transform
global hud2
hud2:
    jmp strict near .done
.transform:
    movss xmm0, [rdi + 0x10]
    movaps xmm2, xmm7
    subss xmm0, [rdi + 0x8]
    divss xmm2, xmm0
.done:
    lea rsi, [HUD2Out]
    movd [rsi], xmm2
    movd [rsi + 4], xmm9
    movd [rsi + 8], xmm10
    GAME_RETURN
%endif

%ifdef WS_RADAR
; The radar: its width (ebx) and height (eax) times the scale factors at rsi+0xC and rsi+0x10;
; then its horizontal position (eax), rounded, into a game variable, and its vertical one
; (edx), rounded, into another.
RunRadar:
    GAME_ENTER
    sub rsp, 0x50
    lea rsi, [RadarScale]
    mov eax, 480
    mov ebx, 1024
    xor edi, edi
global radar
radar:
    db 0x44, 0x8B, 0xC0                                ; mov r8d, eax
    db 0x8B, 0xC3                                      ; mov eax, ebx
    imul eax, [rsi + 0xC]
    db 0x41, 0x8B, 0xC8                                ; mov ecx, r8d
    imul ecx, [rsi + 0x10]
    db 0x44, 0x8B, 0x96, 0x18, 0x00, 0x00, 0x00        ; mov r10d, [rsi+0x18]
    movzx edi, byte [rsi + 0x1C]
    cdq
    and edx, 0x1FF
    db 0x44, 0x8B, 0xC9                                ; mov r9d, ecx
    mov r11d, [rsi + 0x20]
    db 0x44, 0x03, 0xDF                                ; add r11d, edi
    mov [rsp + 0x28], r11d
    lea edi, [r10 + r10]
    mov [rsp + 0x2C], edi
    mov [rsp + 0x30], r10d
    mov [rsp + 0x34], ebx
    AT radar, 0x42
    sar r9d, 8
    db 0x03, 0xC2                                      ; add eax, edx
    db 0x41, 0x8B, 0xC9                                ; mov ecx, r9d
    sar eax, 9
    shr ecx, 31
    db 0x44, 0x03, 0xC9                                ; add r9d, ecx
    AT radar, 0x54
    mov [rel RadarX], eax
    db 0x41, 0x8B, 0xC1                                ; mov eax, r9d
    add eax, [rsi + 0x24]
    mov [rsp + 0x38], eax
    db 0x41, 0x8B, 0xD2                                ; mov edx, r10d
    imul edx, [rsi + 0x28]
    add edx, [rsp + 0x28]
    mov [rsp + 0x3C], r9d
    mov r11d, [rsi + 0x2C]
    mov [rsp + 0x40], r11d
    mov r11d, [rsi + 0x30]
    mov [rsp + 0x44], r11d
    db 0x8B, 0xC8                                      ; mov ecx, eax
    AT radar, 0x88
    sar edx, 8
%ifdef ODD_RADAR
    db 0x89, 0xD0                                      ; mov eax, edx
%else
    db 0x8B, 0xC2                                      ; mov eax, edx
%endif
    shr eax, 31
    db 0x03, 0xD0                                      ; add edx, eax
    mov [rel RadarY], edx
    AT radar, 0x98
    lea rdi, [RadarOut]
    mov [rdi + 8], eax
    mov eax, [rel RadarX]
    mov [rdi], eax
    mov eax, [rsp + 0x38]
    mov [rdi + 4], eax
    mov eax, [rel RadarY]
    mov [rdi + 12], eax
    mov [rdi + 16], ebx
    add rsp, 0x50
    GAME_RETURN
%endif

%ifdef WS_CODEC
; The codec portraits' position (xmm0) grows by the float at rax+0x60; xmm4 holds another
; position, xmm5 the portraits' width.
RunCodec:
    GAME_ENTER
    lea rax, [CodecObject]
    lea rbx, [CodecObject]
    movss xmm0, [rel CodecPosition]
    movss xmm4, [rel CodecOther]
    movss xmm5, [rel CodecWidth]
    movss xmm15, [rel CodecSpare]
global codec
codec:
    addss xmm0, [rax + 0x60]
    cvttss2si eax, xmm4
    movss xmm4, [rbx + 0x64]
    subss xmm4, xmm5
    movd xmm1, eax
    cvtdq2ps xmm1, xmm1
    lea rsi, [CodecOut]
    movd [rsi], xmm0
    mov [rsi + 4], eax
    movd [rsi + 8], xmm4
    movd [rsi + 12], xmm5
    movd [rsi + 16], xmm1
    movd [rsi + 20], xmm15
    GAME_RETURN
%endif

%ifdef WS_BLUR
; The motion blur amount: the float at rax+0x10 as an integer in rbx, times the count at
; rsi+0x18.
RunBlur:
    GAME_ENTER
    lea rax, [BlurObject]
    lea rsi, [BlurObject]
    movss xmm2, [rax + 0x10]
    xorps xmm0, xmm0
global blur
blur:
%ifdef ODD_BLUR
    cvttss2si rbx, xmm2
    nop
%else
    cvttss2si rbx, dword [rax + 0x10]
%endif
    mov rcx, [rsi + 0x18]
    imul rbx, rcx
    db 0xF3, 0x0F, 0x10, 0x8E, 0x00, 0x01, 0x00, 0x00  ; movss xmm1, [rsi+0x100]
    comiss xmm1, xmm0
    mov [rel BlurOut], ebx
    GAME_RETURN
%endif

%ifdef WS_HUD3
; MGS 3 and MG1/MG2 load their HUD factors into xmm14 and xmm15 and the 512 into r12d.
RunHUD:
    GAME_ENTER
    lea rbx, [HUD3Vertical - 0x100]
    xor eax, eax
global hud3
hud3:
    jne strict near .done
    movss xmm14, [rel HUD3Horizontal]
    lea r13, [rel HUD3Table]
%ifdef ODD_HUD3
    db 0xF3, 0x44, 0x0F, 0x10, 0xBB, 0x00, 0x01, 0x00, 0x00  ; movss xmm15, [rbx+0x100]
%else
    movss xmm15, [rel HUD3Vertical]
%endif
    mov r12d, 0x200
.done:
    lea rsi, [HUD3Out]
    movd [rsi], xmm14
    movd [rsi + 4], xmm15
    mov [rsi + 8], r12d
    GAME_RETURN
%endif

%ifdef WS_LETTERBOX
; The letterboxing flag: 1 when the scene mode in eax is 1.
RunLetterbox:
    GAME_ENTER
    mov eax, 1
%ifdef ODD_LETTERBOX
    mov edx, 1
    lea rcx, [LetterboxScratch]
%else
    xor edx, edx
%endif
global letterbox
letterbox:
    cmp eax, 1
    jne short .done
%ifdef ODD_LETTERBOX
    mov dword [rcx], 0x44000000
    mov eax, [rel LetterboxMode]
%else
    mov edx, 1
    mov r8d, [rel LetterboxMode]
%endif
    mov [rel LetterboxFlag], edx
.done:
    GAME_RETURN
%endif

%elifidn GROUP_PART, WATCHES
%ifdef WS_EFFECTS
    dq NameEffects, effects, 0
%endif
%ifdef WS_ASPECT
    dq NameAspect, aspect, 0
%endif
%ifdef WS_FOV3
    dq NameFOV, fov, 0
%endif
%ifdef WS_FOV2
    dq NameFOV2, fov2, 0
%endif
%ifdef WS_HUD2
    dq NameHUD2, hud2, 0
%endif
%ifdef WS_RADAR
    dq NameRadar, radar, 0
%endif
%ifdef WS_CODEC
    dq NameCodec, codec, 0
%endif
%ifdef WS_BLUR
    dq NameBlur, blur, 0
%endif
%ifdef WS_HUD3
    dq NameHUD3, hud3, 0
%endif
%ifdef WS_LETTERBOX
    dq NameLetterbox, letterbox, 0
%endif

%elifidn GROUP_PART, RUNS
%ifdef WS_EFFECTS
    dq NameEffects, RunEffects, EffectsOut, 5, 4
%endif
%ifdef WS_ASPECT
    dq NameAspect, RunAspect, AspectOut, 3, 4
%endif
%ifdef WS_FOV3
    dq NameFOV, RunFOV, FOVOut, 3, 4
%endif
%ifdef WS_FOV2
    dq NameFOV2, RunFOV, FOVOut, 3, 4
%endif
%ifdef WS_HUD2
    dq NameHUD2, RunMGS2HUD, HUD2Out, 3, 4
%endif
%ifdef WS_RADAR
    dq NameRadar, RunRadar, RadarOut, 5, 4
%endif
%ifdef WS_CODEC
    dq NameCodec, RunCodec, CodecOut, 6, 4
%endif
%ifdef WS_BLUR
    dq NameBlur, RunBlur, BlurOut, 1, 4
%endif
%ifdef WS_HUD3
    dq NameHUD3, RunHUD, HUD3Out, 3, 4
%endif
%ifdef WS_LETTERBOX
    dq NameLetterbox, RunLetterbox, LetterboxFlag, 1, 4
%endif

%elifidn GROUP_PART, DATA
align 16
%ifdef WS_EFFECTS
EffectsX:      dd 0x3F8CCCCD      ; 1.1, the X constant
EffectsY:      dd 0x3F19999A      ; 0.6, the Y constant
EffectsFirst:  dd 0, 0
EffectsOut:    dd 0, 0, 0, 0, 0   ; doubled X result, X result, Y result, X again, rbx kept
EffectsObject: times 0x108 db 0
%endif
%ifdef WS_ASPECT
AspectOwn:     dd 0x3FE38E39      ; 16:9, the routine's own value
align 8
AspectCamera:  times 0x14 db 0
               dd 0x402C0000      ; +0x14: 2.6875
               dd 0x402C0000      ; +0x18: the same
AspectDefaultCamera: times 0x20 db 0
AspectCurrent: dq AspectCamera
AspectNone:    dq 0
AspectOut:     dd 0, 0, 0         ; the current camera's value, the default's, stack moved by
%endif
%ifdef WS_FOV
FOVValue:      dd 0x3F4CCCCD      ; 0.8
FOVSaved:      dd 0x41100000      ; 9.0, a register the game saves
FOVSaved2:     dd 0x41200000      ; 10.0
FOVOut:        dd 0, 0, 0         ; the stored field of view, the saved registers
align 8
FOVCamera:     times 0x340 db 0
%endif
%ifdef WS_HUD2
HUD2Factor:    dd 0x3F800000      ; 1.0, the game's horizontal factor
HUD2Vertical:  dd 0xC0000000      ; -2.0
HUD2Offset:    dd 0xBF800000      ; -1.0
HUD2Object:    dd 0, 0, 0x43000000, 0, 0x44200000, 0  ; +0x8: 128.0, +0x10: 640.0
HUD2Out:       dd 0, 0, 0         ; xmm2, xmm9, xmm10
%endif
%ifdef WS_RADAR
RadarScale:    dd 0, 0, 0, 256, 512, 0, 3, 5, 0x100, 0x40, 0x1000, 7, 8
RadarX:        dd 0
RadarY:        dd 0               ; the radar's vertical position: the store's target
RadarOut:      dd 0, 0, 0, 0, 0   ; horizontal position, size, eax, vertical position, width
%endif
%ifdef WS_CODEC
CodecPosition: dd 0x42C80000      ; 100.0
CodecOther:    dd 0x43960000      ; 300.0
CodecWidth:    dd 0x42480000      ; 50.0
CodecSpare:    dd 0x41100000      ; 9.0
CodecObject:   times 0x60 db 0
               dd 0x41A00000      ; +0x60: 20.0
               dd 0x40E00000      ; +0x64: 7.0
CodecOut:      dd 0, 0, 0, 0, 0, 0  ; xmm0, eax, xmm4, xmm5, xmm1, xmm15
%endif
%ifdef WS_BLUR
align 8
BlurObject:    dd 0, 0, 0, 0
               dd 0x40400000, 0   ; +0x10: 3.0
               dq 5               ; +0x18
               times 0x100 - 0x20 db 0
               dd 0x3F000000      ; +0x100: 0.5
BlurOut:       dd 0
%endif
%ifdef WS_HUD3
HUD3Horizontal: dd 0x40000000     ; 2.0
HUD3Vertical:  dd 0xC0000000      ; -2.0
HUD3Table:     dd 0, 0
HUD3Out:       dd 0, 0, 0         ; xmm14, xmm15, r12d
%endif
%ifdef WS_LETTERBOX
LetterboxMode: dd 1
LetterboxFlag: dd 0
LetterboxScratch: dd 0
%endif
%ifdef WS_EFFECTS
NameEffects:   db "effects", 0
%endif
%ifdef WS_ASPECT
NameAspect:    db "aspect", 0
%endif
%ifdef WS_FOV3
NameFOV:       db "fov", 0
%endif
%ifdef WS_FOV2
NameFOV2:      db "fov2", 0
%endif
%ifdef WS_HUD2
NameHUD2:      db "hud2", 0
%endif
%ifdef WS_RADAR
NameRadar:     db "radar", 0
%endif
%ifdef WS_CODEC
NameCodec:     db "codec", 0
%endif
%ifdef WS_BLUR
NameBlur:      db "blur", 0
%endif
%ifdef WS_HUD3
NameHUD3:      db "hud3", 0
%endif
%ifdef WS_LETTERBOX
NameLetterbox: db "letterbox", 0
%endif
%endif
