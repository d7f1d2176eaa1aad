/* SPDX-License-Identifier: Apache-2.0 */
/* Memory layout of the target image.

   Flash from 0: vectors, code, read-only data, constructor table, then the
   flash copy of the initialised data. RAM from 0x08000000: the stacks
   first (an overflow of the lowest one leaves RAM), then initialised and
   zeroed data. No heap. */

OUTPUT_FORMAT("elf32-bigarm")
OUTPUT_ARCH(arm)
ENTRY(_c_int00)

MEMORY
{
    /* The smaller member of the part has 256 KiB of flash. */
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 256K
    RAM (rw)   : ORIGIN = 0x08000000, LENGTH = 32K
}

PHDRS
{
    text PT_LOAD FLAGS(5);   /* R X */
    stacks PT_LOAD FLAGS(6); /* R W, nothing loaded */
    data PT_LOAD FLAGS(6);   /* R W */
}

SECTIONS
{
    .intvecs 0x00000000 :
    {
        KEEP(*(.intvecs))
    } > FLASH :text

    .text :
    {
        *(.text._c_int00)
        *(.text .text.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    } > FLASH :text

    .rodata :
    {
        *(.rodata .rodata.*)
    } > FLASH :text

    .ARM.exidx :
    {
        *(.ARM.exidx .ARM.exidx.* .gnu.linkonce.armexidx.*)
    } > FLASH :text

    .init_array : ALIGN(4)
    {
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    } > FLASH :text

    .stacks (NOLOAD) :
    {
        KEEP(*(.stacks))
    } > RAM :stacks

    .data : ALIGN(4)
    {
        __data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end = .;
    } > RAM AT > FLASH :data
    __data_load = LOADADDR(.data);
    /* The start-up file copies and clears whole words. */
    ASSERT(__data_load % 4 == 0 && __data_start % 4 == 0 && __data_end % 4 == 0,
           "initialised data not word aligned")

    .bss (NOLOAD) : ALIGN(4)
    {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > RAM :data
    ASSERT(__bss_start % 4 == 0 && __bss_end % 4 == 0, "zeroed data not word aligned")
}
