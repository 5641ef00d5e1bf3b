# Installs the build into a temporary prefix, builds the example host against
# it (find_package, pkg-config and a plain compiler) and runs each host
# against the installed vantpanel.
set(prefix ${BUILD_DIR}/install-test/prefix)
set(hostbuild ${BUILD_DIR}/install-test/host)
file(REMOVE_RECURSE ${BUILD_DIR}/install-test)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "install failed")
endif()
foreach(f include/vantsdk/vantsdk.h include/vantsdk/talven.h include/vantsdk/portix.h include/vantsdk/ravixutils.h
          share/man/man1/vantctl.1 share/man/man1/vantpanel.1 share/bash-completion/completions/vantctl)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "missing ${f}")
  endif()
endforeach()
set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig:${prefix}/lib64/pkgconfig:${prefix}/lib/x86_64-linux-gnu/pkgconfig")
# A sanitized SDK needs its runtime in the host program too.
set(host_flags "")
if(SANITIZE)
  set(host_flags "-DCMAKE_C_FLAGS=-fsanitize=address,undefined" "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/host -B ${hostbuild}
                        -DCMAKE_PREFIX_PATH=${prefix} ${host_flags} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "configuring the host against the installed tree failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${hostbuild} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "building the host failed")
endif()
# A plain compiler build as the README gives it: the library found through
# the rpath, with no LD_LIBRARY_PATH.
execute_process(COMMAND pkg-config --variable=libdir vantsdk OUTPUT_VARIABLE libdir OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "pkg-config does not find the installed vantsdk")
endif()
set(cc_flags "")
if(SANITIZE)
  set(cc_flags -fsanitize=address,undefined)
endif()
execute_process(COMMAND cc ${cc_flags} ${SOURCE_DIR}/examples/host/host.c -o ${hostbuild}/host_cc
                        -I${prefix}/include -L${libdir} -lvantsdk -Wl,-rpath,${libdir}
                RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "building the host with a plain compiler failed")
endif()
# Each host against a vantpanel of the installed tree.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
                        sh ${SOURCE_DIR}/tests/install/run_host.sh ${prefix} ${hostbuild}/host_cc
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc)
  message(FATAL_ERROR "host_cc (rpath) failed: ${out}${err}")
endif()
set(ENV{LD_LIBRARY_PATH} "${prefix}/lib:${prefix}/lib64:${prefix}/lib/x86_64-linux-gnu")
execute_process(COMMAND sh ${SOURCE_DIR}/tests/install/run_host.sh ${prefix} ${hostbuild}/host_cmake
                        ${hostbuild}/host_pkgconfig
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc)
  message(FATAL_ERROR "the hosts failed against vantpanel: ${out}${err}")
endif()
message(STATUS "${out}")
