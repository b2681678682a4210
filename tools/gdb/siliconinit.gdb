# gdb commands for the image engine's debug server (`siliconinit boot
# --engine image --gdb PORT`, docs/debugging.md):
#
#   gdb -x tools/gdb/siliconinit.gdb -ex 'siliconinit-connect 127.0.0.1:1234'
#
# The server gives gdb the module's debug companion (SiliconInitPei.debug)
# in its library list, with each section where the foundation put the
# image: under the simulated foundation at the bench's load base, under the
# real PEI core where that core executes it in the boot volume.

define siliconinit-connect
  if $argc != 1
    help siliconinit-connect
  else
    set architecture i386
    set osabi none
    set sysroot
    target remote $arg0
    sharedlibrary
  end
end
document siliconinit-connect
siliconinit-connect [HOST:]PORT
Connects to `siliconinit boot --engine image --gdb PORT` and loads the
module's symbols where it runs. Then, besides gdb's own commands:
  monitor help                          the bench's stops and questions
  monitor stop step ApplyPunitProfile   stop at the start of a step
  monitor stop sb:0x04:0x104 writes     stop before the next write of a register
  reverse-continue, reverse-stepi, ...  go back (the boot is replayed, exactly)
end
