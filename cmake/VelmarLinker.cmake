# The linker: lld where the compiler can use it (scripts/bootstrap installs it), else gold, else the default.
# A sanitizer build's test programs carry a lot of debug information; lld links them about three times faster
# than the default linker, gold about one and a half.
include(CheckLinkerFlag)
option(VELMAR_FAST_LINKER "Link with lld or gold when the compiler can" ON)
if(VELMAR_FAST_LINKER)
  foreach(linker lld gold)
    check_linker_flag(CXX -fuse-ld=${linker} VELMAR_LINKER_${linker})
    if(VELMAR_LINKER_${linker})
      add_link_options(-fuse-ld=${linker})
      break()
    endif()
  endforeach()
endif()
