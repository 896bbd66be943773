/* Start-up code, the hardware interrupt entry and the INT 23h hook of the DOS programs.
   Plain 16-bit code; calls into C++ are 32-bit near calls (calll), as gcc -m16 expects. */
        .code16

/* ---- program start -------------------------------------------------------------------
   DOS enters a .COM at PSP:0100 with CS = DS = ES = SS = the PSP's segment and SP at the top
   of the memory it gave us (0xFFFE when 64 KiB or more were free). */
        .section .text.start, "ax"
        .globl _start
_start:
        cld
        /* PSP:0002 is the first paragraph past our memory block. */
        movw    0x0002, %ax
        movw    %cs, %bx
        subw    %bx, %ax
        cmpw    $__image_paragraphs, %ax
        jb      .Lno_memory

        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorw    %ax, %ax
        rep stosb

        /* gcc's code addresses the stack through all of ESP: the top half must be 0. */
        movl    $__stack_top, %esp
        xorl    %ebp, %ebp
        movw    %ds, dos_data_segment
        calll   dos_start               /* does not return */
        hlt

.Lno_memory:
        movw    $.Lno_memory_text, %dx
        movb    $0x09, %ah
        int     $0x21
        movw    $0x4C01, %ax
        int     $0x21

.Lno_memory_text:
        .ascii  "Not enough memory\r\n$"

/* ---- hardware interrupt entry ---------------------------------------------------------
   The interrupt may land anywhere: in our code, in DOS, in the BIOS, in another program's
   handler, with any SS:SP and any DS and ES. The entry takes nothing from the interrupted
   code: it saves SS:ESP in our segment (addressed through CS, which the vector gave us),
   switches to a stack of its own inside our segment, saves every general register in full
   (gcc's code uses all 32-bit registers) and DS, ES, FS, GS, loads DS = ES = our segment,
   clears DF as gcc assumes, and calls the body. One stack is enough: the body runs with
   interrupts off and never enables them, so no second entry can start inside the first. */
        .text
        .macro  ISR_STUB n
        .globl  dos_isr_stub\n
dos_isr_stub\n:
        movw    %ss, %cs:dos_isr_saved_ss
        movl    %esp, %cs:dos_isr_saved_esp
        movw    %cs:dos_data_segment, %ss   /* holds off interrupts for one instruction */
        movl    $dos_isr_stack_top, %esp
        pushw   $\n
        jmp     dos_isr_common
        .endm

        ISR_STUB 0
        ISR_STUB 1

dos_isr_common:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movw    %ss, %ax
        movw    %ax, %ds
        movw    %ax, %es
        cld
        /* The slot number pushed by the stub: above 4 segment registers and 8 dwords. */
        movzwl  40(%esp), %ebx
        calll   *dos_isr_bodies(,%ebx,4)
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        movw    %cs:dos_isr_saved_ss, %ss
        movl    %cs:dos_isr_saved_esp, %esp
        iret

/* ---- INT 23h and INT 1Bh ----------------------------------------------------------------
   DOS calls INT 23h when it notices Ctrl-C during one of its calls, with the caller's
   registers; the BIOS's keyboard handler calls INT 1Bh at Ctrl-Break. We only note the key
   (an IRET tells DOS to carry on with its call); the keyboard poll hands the note to the
   program's handler (console.cpp). */
        .globl  dos_break_entry
dos_break_entry:
        movb    $1, %cs:dos_break_noticed
        iret

/* ---- data ---------------------------------------------------------------------------- */
        .data
        .globl  dos_data_segment, dos_break_noticed, dos_isr_bodies
        .balign 4
dos_isr_bodies:
        .long   0, 0
dos_isr_saved_esp:
        .long   0
dos_data_segment:
        .word   0
dos_isr_saved_ss:
        .word   0
dos_break_noticed:
        .byte   0

        .bss
        .balign 16
dos_isr_stack:
        .skip   1024
dos_isr_stack_top:

        .section .note.GNU-stack, "", @progbits
