/* A tiny-model .COM: code, data, the rings and both stacks in the one 64 KiB segment that
   DOS gives the program (CS = DS = ES = SS = the PSP's segment), loaded at offset 0x100
   right after the PSP. The file holds .text, .rodata and .data; .bss (the rings, the
   stacks) is zeroed by the start-up code. Every address must stay below 0x10000. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  .rodata : {
    *(.rodata .rodata.*)
  }
  .data : {
    *(.data .data.*)
    /* Constructors, should any appear, are run by the start-up code. */
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  }
  __image_end = .;
  .bss (NOLOAD) : {
    . = ALIGN(4);
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __stack_bottom = .;
    . += 8192;
    __stack_top = .;
    __bss_end = .;
  }
  __end = .;
  /* Paragraphs the program needs from the start of its PSP. */
  __image_paragraphs = (__end + 15) / 16;
  ASSERT(__end <= 0xFFF0, "the program does not fit in one 64 KiB segment")

  /DISCARD/ : {
    *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.ctors) *(.dtors) *(.gnu.*)
  }
}
