; Input and rendering: the places of the mouse cursor, background input, anisotropic filtering, mouse sensitivity and texture buffer group, laid out as the games have them.
; Included by game.asm once per GROUP_PART (CODE, WATCHES, RUNS, DATA); see there.
; All three games hold every place (only the fixes decide which game gets which step). Switches:
;   ODD_CURSOR           the cursor place begins with a two-byte instruction that is no jump
;   ODD_WINDOWED_CHECK   a six-byte instruction that is no jump follows the windowed-mode test
;   FAR_FULLSCREEN_END   the end of the fullscreen set-up lies 132 bytes behind the show call
;   ODD_MOUSE_Y          the vertical mouse place stores edx after the conversion, not before
;   FIVE_TEXTURES        only five texture places of the first form
;   NO_TEXTURE9          no texture place of the second form

%ifdef GAME_MGS2
  %define WITH_INPUTS
%elifdef GAME_MGS3
  %define WITH_INPUTS
%elifdef GAME_MG
  %define WITH_INPUTS
%endif
%ifdef FIVE_TEXTURES
  %define TEXTURE_PLACES 5
%else
  %define TEXTURE_PLACES 9
%endif

%ifdef WITH_INPUTS
%ifidn GROUP_PART, CODE

; The game puts up its mouse cursor unless a flag tells it not to; here the flag is clear.
RunCursor:
    push rbx
    sub rsp, 0x20
    lea rbx, [CursorOut]
    mov eax, 1
    test eax, eax                ; ZF clear: the cursor is shown
global cursor
cursor:
%ifdef ODD_CURSOR
    xor eax, eax                 ; two bytes, no jump
%else
    je short .hidden
%endif
    mov edx, 0x7F00              ; IDC_ARROW
    call [ShowCursorSlot]
    mov rcx, rax
    mov [rbx], ecx
.hidden:
    add rsp, 0x20
    pop rbx
    ret

; edx: the cursor the game puts up.
ShowCursorStandIn:
    mov [CursorOut + 4], edx
    mov eax, 1
    ret

; The game's window-state code with rdi at its window object, which says windowed: the jump
; after the windowed-mode test skips the code behind it; then the game shows its window (ebp is
; SW_SHOW) and sets up full screen. Each of the three places reports its part of the outcome.
RunWindowState:
    push rdi
    push rbp
    sub rsp, 0x28
    mov dword [WindowOut], 0
    mov dword [WindowOut + 4], 0
    mov dword [WindowOut + 8], 0
    mov dword [WindowOut + 12], 0
    lea rdi, [WindowObject]
    mov ebp, 5                   ; SW_SHOW
global iwc
iwc:
    cmp dword [rdi + 0x280], 0
%ifdef ODD_WINDOWED_CHECK
    bt dword [rsp + 8], 5        ; six bytes beginning 0F, no jump
    jne short .show
%else
    jne strict near .show
%endif
    mov dword [WindowOut], 1     ; what the jump skips
.show:
global swc
swc:
    db 0x8B, 0xD5                ; mov edx, ebp
    call [ShowWindowSlot]
    mov rcx, [rdi + 0x2B0]
    mov [WindowOut + 8], ecx     ; the fullscreen set-up
%ifdef FAR_FULLSCREEN_END
    times (swc + 132) - $ nop
%else
    times (swc + 0x20) - $ nop
%endif
global sfe
sfe:
    cmp [rdi + 0x948], ebp
    mov dword [WindowOut + 12], 1
    add rsp, 0x28
    pop rbp
    pop rdi
    ret

; edx: how the game shows its window.
ShowWindowStandIn:
    mov [WindowOut + 4], edx
    ret

; The game's sampler set-up: rcx is the offset of a sampler description in the render backend,
; r9d the filter the game uses (linear); it compares the description's filter with it.
RunSampler:
    mov ecx, 0x40
    mov r9d, 0x15
global aniso
aniso:
    mov rax, [backend_ptr]
    cmp [rcx + rax + 0x438], r9d
    pushfq
    pop r10
    and r10d, 0x8D5              ; OF SF ZF AF PF CF
    lea r11, [SamplerOut]
    mov [r11], r10
    mov [r11 + 8], r9
    lea rdx, [RenderBackend]
    mov r8d, [rcx + rdx + 0x44C]
    mov [r11 + 24], r8
    sub rax, rdx                 ; 0: rax is the render backend
    mov [r11 + 16], rax
    ret

; The game's mouse input: rbx points at it. Each value passes through xmm0, is scaled by the
; game's own factor and converted to an integer.
RunMouse:
    push rbx
    lea rbx, [MouseInput]
    movss xmm0, [rbx]            ; the horizontal value
    mov ecx, [rbx + 0x08]
global mouse
mouse:
    mulss xmm0, [rbx + 0x28]
    cvttss2si eax, xmm0
    movd xmm0, ecx
    mov ecx, [rbx + 0x24]
    mov [rbx + 0x44], eax
    movd [rbx + 0x48], xmm0
    mov [rbx + 0x4C], ecx
    movss xmm0, [rbx + 4]        ; the vertical value
    mov edx, [rbx + 0x0C]
    mov ecx, [rbx + 0x10]
    times (mouse + 51) - $ nop
    mulss xmm0, [rbx + 0x2C]     ; mouse + 51
%ifdef ODD_MOUSE_Y
    cvttss2si eax, xmm0
    mov [rbx + 0x50], edx
%else
    mov [rbx + 0x50], edx
    cvttss2si eax, xmm0
%endif
    movd xmm0, ecx
    mov [rbx + 0x54], eax
    movd [rbx + 0x58], xmm0
    pop rbx
    ret

; A texture buffer set-up: unless the buffer exists (ZF clear) the game allocates 16 MB.
%macro TEXTURE_PLACE 1
RunTexture%1:
    lea rdx, [TextureSizes + 4 * %1]
    xor eax, eax
global tex%1
tex%1:
    jne %%done
    mov ecx, 0x01000000
    call [AllocateTextureSlot]
%%done:
    ret
%endmacro

%ifndef NO_TEXTURE9
; The place of the second form comes first in the image: its own search finds it.
RunTexture9:
    lea rdx, [TextureSizes + 4 * 9]
    xor eax, eax
global tex9
tex9:
    jne .done
    mov eax, 0x01000000
    mov [rdx], eax
.done:
    ret
%endif

%assign n 0
%rep TEXTURE_PLACES
    TEXTURE_PLACE n
%assign n n + 1
%endrep

; rdx: where the game keeps the buffer; ecx: its size.
AllocateTextureStandIn:
    mov [rdx], ecx
    ret

%elifidn GROUP_PART, WATCHES
    dq NameCursor, cursor, 0
    dq NameIwc, iwc, 0
    dq NameSwc, swc, 0
    dq NameSfe, sfe, 0
    dq NameAniso, aniso, 0
    dq NameMouse, mouse, 0
    dq NameTex0, tex0, 0

%elifidn GROUP_PART, RUNS
    dq NameCursor, RunCursor, CursorOut, 2, 4
    dq NameIwc, RunWindowState, WindowOut, 1, 4
    dq NameSwc, RunWindowState, WindowOut + 4, 2, 4
    dq NameSfe, RunWindowState, WindowOut + 12, 1, 4
    dq NameAniso, RunSampler, SamplerOut, 4, 8
    dq NameMouse, RunMouse, MouseInput + 0x44, 6, 4
%assign n 0
%rep TEXTURE_PLACES
    dq NameTex %+ n, RunTexture %+ n, TextureSizes + 4 * n, 1, 4
%assign n n + 1
%endrep
%ifndef NO_TEXTURE9
    dq NameTex9, RunTexture9, TextureSizes + 4 * 9, 1, 4
%endif

%elifidn GROUP_PART, DATA
align 8
ShowCursorSlot:      dq ShowCursorStandIn
ShowWindowSlot:      dq ShowWindowStandIn
AllocateTextureSlot: dq AllocateTextureStandIn
CursorOut:           dd 0, 0         ; shown, cursor id
WindowOut:           dd 0, 0, 0, 0   ; behind the test, shown as, set up, ended
WindowObject:                        ; rdi
    times 0x280 db 0
    dd 1                             ; [rdi + 0x280]: windowed
    times 0x2B0 - ($ - WindowObject) db 0
    dq 0x2B0B0B0B                    ; [rdi + 0x2B0]: the window
    times 0x950 - ($ - WindowObject) db 0
SamplerOut:          dq 0, 0, 0, 0   ; flags, r9, rax - render backend, maximum anisotropy
global backend_ptr
backend_ptr:         dq RenderBackend  ; the game's render-backend pointer
RenderBackend:
    times 0x40 + 0x438 db 0
    dd 0x15                          ; the description's filter: linear
    dd 0, 0, 0, 0                    ; its address modes and mip LOD bias
    dd 1                             ; its maximum anisotropy
MouseInput:                          ; rbx
    dd 10.0, -7.0                    ; the horizontal and vertical values
    dd 0x11111111, 0x0C0C0C0C, 0x10101010
    times 0x24 - ($ - MouseInput) db 0
    dd 0x24242424                    ; [rbx + 0x24]
    dd 2.0, 3.0                      ; the game's own factors at [rbx + 0x28] and [rbx + 0x2C]
    times 0x60 - ($ - MouseInput) db 0
TextureSizes:        times 10 dd 0
NameCursor:          db "cursor", 0
NameIwc:             db "iwc", 0
NameSwc:             db "swc", 0
NameSfe:             db "sfe", 0
NameAniso:           db "aniso", 0
NameMouse:           db "mouse", 0
%assign n 0
%rep 10
NameTex %+ n:        db "tex", '0' + n, 0
%assign n n + 1
%endrep
%endif
%endif
