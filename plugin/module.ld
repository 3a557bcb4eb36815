/* The module file: one relocatable object, as the system's loader takes a
   native module. Everything the module is made of is merged into four
   sections; the loader places them, applies the relocations and runs
   nothing. Read-only data that needs relocations (constant tables of
   addresses in position-independent builds) belongs with the other
   constants: the loader relocates before it protects. The one global
   symbol, the absolute marker __abox__ = 1, tells the system that this is a
   native PowerPC module; objcopy makes every other symbol local. Anything
   not named here stays a section of its own, which the module-file check
   and the loader refuse. */
SECTIONS
{
  .text   0 : { *(.text .text.*) }
  .rodata 0 : { *(.rodata .rodata.* .data.rel.ro .data.rel.ro.*) }
  .data   0 : { *(.data .data.*) }
  .bss    0 : { *(.bss .bss.*) }
  /* Nothing the system reads: notes, unwind tables (the module has no
     exceptions) and debugging data, whose relocations no loader applies. */
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame) *(.gnu.attributes) *(.debug*) }
}
__abox__ = 1;
