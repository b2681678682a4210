# cmake -DLINKER=ld -DNM=nm -DOBJCOPY=objcopy -DOBJECTS="a.o|b.o" -DOUT=m.o -P LocalizeInlines.cmake
#
# The coverage preset's host build of the module as one relocatable object in
# which every inline function, template instance and inline variable is
# local. The simulator includes the module's headers and calls some of those
# inline functions itself (EfiError); linked as they are, the linker keeps one
# copy of each for the whole program, often the simulator's uninstrumented
# one, and the module's calls of it count nowhere; keeping the instrumented
# one instead would count the simulator's calls as the module's. Local, the
# module's copies are the module's alone: its calls are counted, and nothing
# else is. The object's section groups go too, so that no group of the same
# name elsewhere can discard them.
string(REPLACE "|" ";" objects "${OBJECTS}")
execute_process(COMMAND ${LINKER} -r -o ${OUT}.linked ${objects} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${NM} --defined-only ${OUT}.linked OUTPUT_VARIABLE symbols
  COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(weak "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[WVu] (.+)$")
    string(APPEND weak "${CMAKE_MATCH_1}\n")
  endif()
endforeach()
file(WRITE ${OUT}.weak "${weak}")
execute_process(COMMAND ${OBJCOPY} --remove-section=.group --localize-symbols=${OUT}.weak
  ${OUT}.linked ${OUT} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${OUT}.linked)
