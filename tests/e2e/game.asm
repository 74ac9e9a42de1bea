; A stand-in for one of the game executables. Its entry starts the way the game does once an ASI
; loader has brought the fix in, and its code holds the places the fixes look for, laid out as
; the games have them. Each place is a small routine the checker (E2ECheck.dll) calls after the
; start, so the patched code really runs. Switches (-D), chosen per image by images.py:
;   GAME_MGS2, GAME_MGS3, GAME_MG   lay out that game's places (none of them: no places at all)
;   ONE_FRAMEBUFFER                 only the first of the two framebuffer places
;   ODD_BORDERLESS                  the borderless place reads another displacement
;   ODD_RESOLUTION, ODD_FRAMEBUFFER, ODD_WINDOW_MODE
;                                   the signature matches, but its fields are not the
;                                   instructions the fix means (a byte patch must refuse it)
;   MEMSET_MSVCRT                   memset comes from msvcrt.dll (the import library decides)
;   THREADS                         the first memset calls come from several threads at once
;   BUSY_THREAD                     a second game thread runs on the page of the intro place
;                                   all through the start
;   CRASH_AFTER_MEMSET              the game crashes right after its first memset returns
;   LOADS                           the loader brings in more than Vellorin.asi: Before.dll
;                                   ahead of it; Vellorin2.asi, scripts\Vellorin.asi and
;                                   After.dll behind it; Late.asi only once the first memset
;                                   returned. A file the run's folder lacks is left out, as a
;                                   loader leaves out what it does not find.
;   LOADER_IMPORTS                  the game also imports winmm.dll and delay-loads dinput8.dll
;                                   (images.py adds the delay-load directory), names a loader
;                                   may take
; Each fix group's places live in a file of their own (widescreen.asm, inputs.asm), included
; once per part of this image: GROUP_PART is CODE (its routines), WATCHES and RUNS (its rows of
; those tables) or DATA (the game data its routines use).

default rel
bits 64

extern __imp_memset
extern __imp_LoadLibraryA
extern __imp_GetProcAddress
extern __imp_ExitProcess
extern __imp_VirtualQuery
extern __imp_CreateThread
extern __imp_WaitForMultipleObjects
extern __imp_WaitForSingleObject
extern __imp_GetExitCodeThread
extern __imp_QueryPerformanceCounter
extern __imp_AddVectoredExceptionHandler
extern __imp_TerminateProcess
extern __ImageBase
%ifdef LOADER_IMPORTS
extern __imp_timeGetTime
%endif

%ifdef GAME_MGS2
  %define WITH_DISPLAY
  %define WITH_B2
  %define WITH_INTRO
%elifdef GAME_MGS3
  %define WITH_DISPLAY
  %define WITH_B3
  %define WITH_INTRO
%elifdef GAME_MG
  %define WITH_DISPLAY
  %define WITH_B3
%endif
%ifdef WITH_DISPLAY
  %ifndef ONE_FRAMEBUFFER
    %define WITH_FB2
  %endif
%endif

CALL_SIZE    equ 48              ; destination, value, count, result, slot called, intro state after
THREAD_COUNT equ 8
POISON       equ 0xEEEEEEEEEEEEEEEE
CRASH_EXIT   equ 85              ; the exit code of a crash in the game's own code
PAGE_SLOTS   equ 64              ; pages of the image whose protection is noted

section .text

global Start
Start:
    sub rsp, 0x28
    call RecordProtections       ; before anything else touches the image
    mov ecx, 1
    lea rdx, [CrashHandler]
    call [__imp_AddVectoredExceptionHandler]
%ifdef LOADS
    lea rcx, [LoadsBefore]
    call LoadEach
%endif
    lea rcx, [AsiName]
    call [__imp_LoadLibraryA]    ; what the ASI loader does
    mov [AsiModule], rax
%ifdef LOADS
    lea rcx, [LoadsBehind]
    call LoadEach
%endif
%ifdef THREADS
    call RunThreads
%else
  %ifdef BUSY_THREAD
    call StartBusyThread
  %endif
    lea rcx, [FirstMemsetTicks]
    call [__imp_QueryPerformanceCounter]
    lea rcx, [Calls]
    call CallMemset              ; the game's first memset: the fix starts inside it
    lea rcx, [FirstMemsetTicks + 8]
    call [__imp_QueryPerformanceCounter]
    mov rax, [FirstMemsetTicks + 8]
    sub rax, [FirstMemsetTicks]
    mov [FirstMemsetTicks], rax  ; how long the first memset took, in counter ticks
  %ifdef CRASH_AFTER_MEMSET
    xor eax, eax
    mov [rax], eax               ; a store through a null pointer
  %endif
  %ifdef BUSY_THREAD
    call StopBusyThread
  %endif
  %ifdef LOADS
    lea rcx, [LoadsLate]
    call LoadEach                ; a copy loaded once the start is done
  %endif
    lea rcx, [Calls + CALL_SIZE]
    call CallMemset              ; a later one goes straight to the real memset
%endif
    lea rcx, [CheckerName]
    call [__imp_LoadLibraryA]
    test rax, rax
    jz .no_checker
    mov rcx, rax
    lea rdx, [CheckName]
    call [__imp_GetProcAddress]
    test rax, rax
    jz .no_checker
    lea rcx, [Rig]
    call rax
    mov ecx, eax
    call [__imp_ExitProcess]
.no_checker:
    mov ecx, 99
    call [__imp_ExitProcess]

%ifdef LOADS
; rcx: file names, each ending in a zero byte, the list in an empty one. Loads each in turn, as a
; loader loads what it finds; a missing file is passed over.
LoadEach:
    push rbx
    sub rsp, 0x20
    mov rbx, rcx
.next:
    cmp byte [rbx], 0
    je .done
    mov rcx, rbx
    call [__imp_LoadLibraryA]
.skip:
    inc rbx
    cmp byte [rbx - 1], 0
    jne .skip
    jmp .next
.done:
    add rsp, 0x20
    pop rbx
    ret
%endif

; rcx: a call record. Reads the import slot at every call, as the game's code does, and calls
; the value it read, so the record names the routine the call went to. Once the call returns it
; notes the intro state immediate, which the start patches before it lets a caller go.
CallMemset:
    push rbx
    sub rsp, 0x20
    mov rbx, rcx
    mov rcx, [rbx]
    mov edx, [rbx + 8]
    mov r8, [rbx + 16]
    mov rax, [__imp_memset]
    mov [rbx + 32], rax
    call rax
    mov [rbx + 24], rax
%ifdef WITH_INTRO
    mov eax, [intro + 8]
    mov [rbx + 40], rax
%endif
    add rsp, 0x20
    pop rbx
    ret

; The vectored handler: an access violation or an undefined instruction in the game's own code
; ends the process at once, as a crash does. No DLL is told of it, so nothing is flushed on the
; way out, and no debugger starts. rcx: the exception pointers.
CrashHandler:
    mov rax, [rcx]               ; the exception record
    mov edx, [rax]               ; its code
    cmp edx, 0xC0000005          ; access violation
    je .code
    cmp edx, 0xC000001D          ; illegal instruction
    jne .pass
.code:
    mov rdx, [rax + 16]          ; where it happened
    lea r8, [__ImageBase]
    cmp rdx, r8
    jb .pass
    mov r9d, [r8 + 0x3C]
    mov r9d, [r8 + r9 + 0x50]    ; SizeOfImage
    add r9, r8
    cmp rdx, r9
    jae .pass
    sub rsp, 0x28
    mov rcx, -1                  ; this process
    mov edx, CRASH_EXIT
    call [__imp_TerminateProcess]
.pass:
    xor eax, eax                 ; EXCEPTION_CONTINUE_SEARCH
    ret

; Notes the page protection at every watched address, and of every page of the image.
RecordProtections:
    push rbx
    push rsi
    sub rsp, 0x28
    xor esi, esi
.page:
    lea rcx, [__ImageBase]
    mov eax, [rcx + 0x3C]
    mov eax, [rcx + rax + 0x50]  ; SizeOfImage
    mov rdx, rsi
    shl rdx, 12
    cmp rdx, rax
    jae .pages_done
    cmp esi, PAGE_SLOTS
    jae .pages_done
    add rcx, rdx
    lea rdx, [MemoryInfo]
    mov r8d, 48
    call [__imp_VirtualQuery]
    mov eax, [MemoryInfo + 0x24]
    lea rcx, [PageProtections]
    mov [rcx + rsi*4], eax
    inc esi
    jmp .page
.pages_done:
    mov [PageCount], rsi
    lea rbx, [Watches]
.next:
    lea rax, [WatchesEnd]
    cmp rbx, rax
    jae .done
    mov rcx, [rbx + 8]
    lea rdx, [MemoryInfo]
    mov r8d, 48
    call [__imp_VirtualQuery]
    mov eax, [MemoryInfo + 0x24]  ; MEMORY_BASIC_INFORMATION.Protect
    mov [rbx + 16], rax
    add rbx, 24
    jmp .next
.done:
    add rsp, 0x28
    pop rsi
    pop rbx
    ret

%ifdef THREADS
; rcx: this thread's call record. Waits at the barrier, then calls memset once.
ThreadMain:
    push rbx
    sub rsp, 0x20
    mov rbx, rcx
    lock inc dword [ThreadsReady]
.wait:
    pause
    cmp dword [ThreadsGo], 0
    je .wait
    mov rcx, rbx
    call CallMemset
    xor eax, eax
    add rsp, 0x20
    pop rbx
    ret

; Starts the threads, releases them together once all wait, and waits for them to end.
RunThreads:
    push rbx
    push rsi
    sub rsp, 0x38
    xor esi, esi
    lea rbx, [Calls]
.create:
    xor ecx, ecx
    xor edx, edx
    lea r8, [ThreadMain]
    mov r9, rbx
    mov qword [rsp + 0x20], 0
    mov qword [rsp + 0x28], 0
    call [__imp_CreateThread]
    lea rcx, [ThreadHandles]
    mov [rcx + rsi*8], rax
    add rbx, CALL_SIZE
    inc esi
    cmp esi, THREAD_COUNT
    jb .create
.ready:
    pause
    cmp dword [ThreadsReady], THREAD_COUNT
    jb .ready
    mov dword [ThreadsGo], 1
    mov ecx, THREAD_COUNT
    lea rdx, [ThreadHandles]
    mov r8d, 1                   ; all of them
    mov r9d, 0xFFFFFFFF          ; INFINITE
    call [__imp_WaitForMultipleObjects]
    add rsp, 0x38
    pop rsi
    pop rbx
    ret
%endif

%ifdef WITH_DISPLAY
; The game sets up its render size with four stores of 1280 x 720.
RunResolution:
    push rbp
%ifdef ODD_RESOLUTION
    ; The second store addresses rbp through a SIB byte: an 8-byte instruction whose last byte
    ; is the third one's C7; an add of 0x500 takes the place of that store. The stores behind
    ; leave the same sizes.
    lea rbp, [ResolutionOut + 0x30]
global res
res:
    mov dword [rbp - 0x30], 1280
    db 0xC7, 0x44, 0x25, 0xD0, 0x02, 0x00, 0x00, 0xC7  ; mov dword [rbp-0x30], 0xC7000002
    db 0x81, 0xC1, 0x00, 0x05, 0x00, 0x00              ; add ecx, 0x500
    mov dword [rbp - 0x24], 720
    mov dword [rbp - 0x30], 1280
    mov dword [rbp - 0x2C], 720
    mov dword [rbp - 0x28], 1280
%else
    lea rbp, [ResolutionOut + 0x10]
global res
res:
    mov dword [rbp - 0x10], 1280
    mov dword [rbp - 0x0C], 720
    mov dword [rbp - 0x08], 1280
    mov dword [rbp - 0x04], 720
%endif
    pop rbp
    ret

; The first place that stores a framebuffer size grown by edx.
RunFramebuffer1:
    push rbx
    lea rbx, [Fb1Object]
    mov edx, 0x40
%ifdef ODD_FRAMEBUFFER
    ; The load comes from the stack through a SIB byte (4 bytes), so that the signature's
    ; "48" is its displacement.
    sub rsp, 0x50
    mov eax, [rbx + 8]
    mov [rsp + 0x48], eax
    mov rcx, [rbx + 0x10]
global fb1
fb1:
    mov eax, [rsp + 0x48]
    test rcx, rcx
    db 0x03, 0xC2                ; add eax, edx
    mov [rcx + 0x0C], eax
    add rsp, 0x50
%else
global fb1
fb1:
    mov eax, [rbx + 8]
    mov rcx, [rbx + 0x10]
    db 0x03, 0xC2                ; add eax, edx
    mov [rcx + 0x0C], eax
%endif
    pop rbx
    ret

; Sets up the display mode; the 1 loaded into dl asks for full screen.
RunWindowMode:
    push rbx
    sub rsp, 0x20
%ifdef ODD_WINDOW_MODE
    lea rbx, [DisplayMode - 0xE8]
%else
    lea rbx, [DisplayMode]
%endif
    mov eax, 1
    test eax, eax
global win
win:
    je strict near .skip
    mov dl, 1
%ifdef ODD_WINDOW_MODE
    lea rcx, [rbx + 0xE8]        ; 7 bytes: the signature's "48 ?? ?? E8" lies inside it
%else
    mov rcx, rbx
%endif
    call SetDisplayMode
.skip:
    add rsp, 0x20
    pop rbx
    ret

; rcx: the display mode, dl: full screen or not.
SetDisplayMode:
    mov [rcx], dl
    ret
%endif

%ifdef WITH_B2
; MGS 2 loads the window style into r9d, the fourth argument of its window creation, and
; stores its arguments. r13 points at the window object, rbp into the caller's frame.
RunMGS2Borderless:
    push rbp
    push r13
    sub rsp, 0x48
    mov rax, POISON
    mov [rsp + 0x20], rax
    mov [rsp + 0x28], rax
    mov [rsp + 0x30], rax
    mov rcx, rax
    mov r9, rax
    mov r8d, 0x280
    lea rbp, [B2Frame + 0x80]
    lea r13, [B2Window]
    mov eax, 1
    cmp eax, 2                   ; the flags the game has here
    mov rax, POISON
global b2
b2:
    mov ecx, [r13 + 8]
    mov rax, [rbp - 0x68]
%ifdef ODD_BORDERLESS
    mov r9d, [rbp + 0xB8]
%else
    mov r9d, [rbp + 0xB0]
%endif
    mov [rsp + 0x20], r9
    mov [rsp + 0x28], rax
    mov [rsp + 0x30], r8
    pushfq
    pop r10
    lea r11, [B2Out]
    mov [r11], rcx
    mov [r11 + 8], rax
    mov [r11 + 16], r9
    mov rdx, [rsp + 0x20]
    mov [r11 + 24], rdx
    mov rdx, [rsp + 0x28]
    mov [r11 + 32], rdx
    mov rdx, [rsp + 0x30]
    mov [r11 + 40], rdx
    and r10d, 0x8D5              ; OF SF ZF AF PF CF
    mov [r11 + 48], r10
    add rsp, 0x48
    pop r13
    pop rbp
    ret
%endif

%ifdef WITH_B3
; MG/MG2 and MGS 3 fill two stack arguments of their window creation while r9d holds the
; window style the game chose; rbp points into the caller's frame.
RunBorderless:
    push rbp
    push r12
    push r15
    sub rsp, 0x50
    mov rax, POISON
    mov [rsp + 0x38], rax
    mov [rsp + 0x40], rax
    mov [rsp + 0x48], rax
    lea rbp, [B3Frame]
    mov r12, 0x2468ACE013579BDF
    mov r15d, 0x140
    mov r9d, 0x00CF0000          ; WS_OVERLAPPEDWINDOW
    mov eax, 1
    cmp eax, 2                   ; the flags the game has here
    mov rax, POISON
global b3
b3:
%ifdef ODD_BORDERLESS
    mov rax, [rbp + 0xD0]
%else
    mov rax, [rbp + 0xC8]
%endif
    mov [rsp + 0x48], r12
    mov [rsp + 0x40], rax
    mov [rsp + 0x38], r15d
    pushfq
    pop r10
    lea r11, [B3Out]
    mov [r11], rax
    mov [r11 + 8], r9
    mov rdx, [rsp + 0x48]
    mov [r11 + 16], rdx
    mov rdx, [rsp + 0x40]
    mov [r11 + 24], rdx
    mov rdx, [rsp + 0x38]
    mov [r11 + 32], rdx
    and r10d, 0x8D5              ; OF SF ZF AF PF CF
    mov [r11 + 40], r10
    add rsp, 0x50
    pop r15
    pop r12
    pop rbp
    ret
%endif

%ifdef WITH_INTRO
; Stores the intro state 1 once, which plays the logo sequence.
RunIntro:
    cmp dword [IntroState], 0
global intro
intro:
    jne .done
    mov dword [IntroState], 1
    ret
.done:
    ret
%endif

%ifdef BUSY_THREAD
; A game thread at work while the start patches: it runs here, on the page of the intro place,
; until told to stop, and reads the intro state immediate at each round.
global BusyLoop
BusyLoop:
    mov eax, [intro + 8]
    mov [Busy + 16], rax         ; the immediate as this thread last saw it
    lock inc qword [BusyRounds]
    pause
    cmp dword [BusyStop], 0
    je BusyLoop
    ; Told to stop once the start is over: a last look, since the rounds above may all have
    ; come before the patch when this thread got no time slice after it.
    mov eax, [intro + 8]
    mov [Busy + 16], rax
    xor eax, eax
    ret

; Starts the busy thread and waits until it runs.
StartBusyThread:
    sub rsp, 0x38
    xor ecx, ecx
    xor edx, edx
    lea r8, [BusyLoop]
    xor r9d, r9d
    mov qword [rsp + 0x20], 0
    mov qword [rsp + 0x28], 0
    call [__imp_CreateThread]
    mov [BusyHandle], rax
.wait:
    pause
    cmp qword [BusyRounds], 0
    je .wait
    mov rax, [BusyRounds]
    mov [Busy], rax              ; rounds before the first memset
    add rsp, 0x38
    ret

; Notes how far the busy thread got during the start, stops it and notes how it ended.
StopBusyThread:
    sub rsp, 0x28
    mov rax, [BusyRounds]
    mov [Busy + 8], rax          ; rounds once the first memset returned
    mov dword [BusyStop], 1
    mov edx, 10000               ; ms
    mov rcx, [BusyHandle]
    call [__imp_WaitForSingleObject]
    mov [Busy + 32], rax         ; 0: it ended
    mov rcx, [BusyHandle]
    lea rdx, [Busy + 24]
    call [__imp_GetExitCodeThread]
    add rsp, 0x28
    ret
%endif

%define GROUP_PART CODE
%include "widescreen.asm"
%include "inputs.asm"
%undef GROUP_PART

%ifdef WITH_FB2
; The second place that stores a framebuffer size grown by edx.
RunFramebuffer2:
    push rsi
    push rdi
    lea rsi, [Fb2Object]
    mov edx, 0x40
global fb2
fb2:
    mov eax, [rsi + 4]
    mov rdi, [rsi + 0x18]
    db 0x03, 0xC2                ; add eax, edx
    mov [rdi + 0x20], eax
    pop rdi
    pop rsi
    ret
%endif

%ifdef UPDATE_ROOM
; Room in which the checker's tests lay a site out as a game update moved or edited it.
global update_room
update_room:
    times 512 db 0xCC
%endif

section .data
%ifdef LOADER_IMPORTS
; winmm.dll's import, held by a reference that no code calls; and a delay-load table for
; dinput8.dll as the compiler lays one out (attributes 1: every field is an RVA).
    dq __imp_timeGetTime
global DelayImports
DelayImports:
    dd 1, DelayName wrt ..imagebase, DelayHandle wrt ..imagebase, DelaySlots wrt ..imagebase
    dd DelayNames wrt ..imagebase, 0, 0, 0
    times 8 dd 0                 ; the table's end
DelayHandle:   dq 0
DelaySlots:    dq 0, 0
DelayNames:    dd DelayHint wrt ..imagebase, 0
               dq 0
DelayHint:     dw 0
               db "DirectInput8Create", 0
DelayName:     db "dinput8.dll", 0
align 8
%endif
align 8

; What the checker gets: where to look and what to run.
Rig:
    dq __imp_memset
    dq MemsetModule
AsiModule:
    dq 0
    dq Calls, (CallsEnd - Calls) / CALL_SIZE
    dq Watches, (WatchesEnd - Watches) / 24
    dq Runs, (RunsEnd - Runs) / 40
    dq FirstMemsetTicks
    dq PageProtections
PageCount:
    dq 0
%ifdef BUSY_THREAD
    dq Busy
%else
    dq 0
%endif

; memset calls: destination, value, count, result, slot called, intro state after
Calls:
%ifdef THREADS
  %assign i 0
  %rep THREAD_COUNT
    dq Buffers + i * 64, 0x10 + i, 64, 0, 0, 0
    %assign i i + 1
  %endrep
%else
    dq Buffers, 0xA5, 64, 0, 0, 0
    dq Buffers + 64, 0x5A, 32, 0, 0, 0
%endif
CallsEnd:

; addresses whose page protection must be the same after the start: name, address, protection
Watches:
    dq NameSlot, __imp_memset, 0
%ifdef WITH_DISPLAY
    dq NameRes, res, 0
    dq NameFb1, fb1, 0
    dq NameWin, win, 0
%endif
%ifdef WITH_FB2
    dq NameFb2, fb2, 0
%endif
%ifdef WITH_B2
    dq NameB2, b2, 0
%endif
%ifdef WITH_B3
    dq NameB3, b3, 0
%endif
%ifdef WITH_INTRO
    dq NameIntro, intro, 0
%endif
%define GROUP_PART WATCHES
%include "widescreen.asm"
%include "inputs.asm"
%undef GROUP_PART
WatchesEnd:

; the places as routines: name, routine, results, count, bytes per result
Runs:
%ifdef WITH_DISPLAY
    dq NameRes, RunResolution, ResolutionOut, 4, 4
    dq NameFb1, RunFramebuffer1, Fb1Result, 1, 4
    dq NameWin, RunWindowMode, DisplayMode, 1, 1
%endif
%ifdef WITH_FB2
    dq NameFb2, RunFramebuffer2, Fb2Result, 1, 4
%endif
%ifdef WITH_B2
    dq NameB2, RunMGS2Borderless, B2Out, 7, 8
%endif
%ifdef WITH_B3
    dq NameB3, RunBorderless, B3Out, 6, 8
%endif
%ifdef WITH_INTRO
    dq NameIntro, RunIntro, IntroState, 1, 4
%endif
%define GROUP_PART RUNS
%include "widescreen.asm"
%include "inputs.asm"
%undef GROUP_PART
RunsEnd:

ThreadHandles: times THREAD_COUNT dq 0
FirstMemsetTicks: dq 0, 0        ; counter before the first memset, after it; then the difference
PageProtections:  times PAGE_SLOTS dd 0
Busy:          dq 0, 0, 0, 0, 0  ; rounds before, rounds after, immediate seen, exit code, wait
BusyRounds:    dq 0
BusyHandle:    dq 0
BusyStop:      dd 0
ThreadsReady:  dd 0
ThreadsGo:     dd 0
MemoryInfo:    times 48 db 0
ResolutionOut: times 4 dd 0
Fb1Object:     dd 0, 0, 0x300, 0
               dq Fb1Result - 0x0C
Fb1Result:     dd 0x2D0
Fb2Object:     dd 0, 0x200, 0, 0, 0, 0
               dq Fb2Result - 0x20
Fb2Result:     dd 0x2D0
DisplayMode:   db 0xFF
align 8
B2Frame:                         ; rbp = B2Frame + 0x80
    times 0x18 db 0
    dq 0x5566778899AABBCC        ; [rbp - 0x68]
    times 0x80 + 0xB0 - ($ - B2Frame) db 0
    dd 0x00CF0000, 0             ; [rbp + 0xB0]: WS_OVERLAPPEDWINDOW
    dd 0x00CF0000, 0             ; [rbp + 0xB8]: the same style
B2Window:      dq 0, 0x13572468  ; [r13 + 8]
B2Out:         times 7 dq 0
B3Frame:                         ; rbp = B3Frame
    times 0xC8 db 0
    dq 0x0123456789ABCDEF        ; [rbp + 0xC8]
    dq 0x0123456789ABCDEF        ; [rbp + 0xD0]
B3Out:         times 6 dq 0
IntroState:    dd 0
%define GROUP_PART DATA
%include "widescreen.asm"
%include "inputs.asm"
%undef GROUP_PART
align 8
Buffers:       times THREAD_COUNT * 64 db 0xCC

AsiName:       db "Vellorin.asi", 0
%ifdef LOADS
LoadsBefore:   db "Before.dll", 0, 0
LoadsBehind:   db "Vellorin2.asi", 0, "scripts\Vellorin.asi", 0, "After.dll", 0, 0
LoadsLate:     db "Late.asi", 0, 0
%endif
CheckerName:   db "E2ECheck.dll", 0
CheckName:     db "Check", 0
%ifdef MEMSET_MSVCRT
MemsetModule:  db "msvcrt.dll", 0
%else
MemsetModule:  db "VCRUNTIME140.dll", 0
%endif
NameSlot:      db "memset slot", 0
NameRes:       db "res", 0
NameFb1:       db "fb1", 0
NameFb2:       db "fb2", 0
NameWin:       db "win", 0
NameB2:        db "b2", 0
NameB3:        db "b3", 0
NameIntro:     db "intro", 0
