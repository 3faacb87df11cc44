# Cross build for 32-bit ARM (Debian armhf), tests run under qemu-arm.
# CORVANA_ARM_SYSROOT is the folder scripts/arm-sysroot.sh unpacked the
# target's libraries into; the C library comes with the cross compiler.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

set(CORVANA_ARM_SYSROOT "$ENV{CORVANA_ARM_SYSROOT}" CACHE PATH "unpacked armhf libraries")
set(cross_libc /usr/arm-linux-gnueabihf)
set(target_libs ${CORVANA_ARM_SYSROOT}/usr/lib/arm-linux-gnueabihf)

set(CMAKE_FIND_ROOT_PATH ${cross_libc} ${CORVANA_ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_C_FLAGS_INIT "-isystem ${CORVANA_ARM_SYSROOT}/usr/include")
set(CMAKE_CXX_FLAGS_INIT "-isystem ${CORVANA_ARM_SYSROOT}/usr/include")
# The unpacked libraries are not installed anywhere the target's loader
# looks: programs carry their folder as a run path, in the older form that
# also serves the libraries' own dependencies (libFLAC's libogg, say).
set(target_link_flags "-Wl,-rpath-link,${target_libs} -Wl,--disable-new-dtags")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${target_link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${target_link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${target_link_flags}")
set(CORVANA_EXTRA_BUILD_RPATH ${target_libs})

set(ENV{PKG_CONFIG_LIBDIR} "${target_libs}/pkgconfig:${CORVANA_ARM_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${CORVANA_ARM_SYSROOT}")

# Qt's code generators (moc, rcc, uic) are the build machine's own, of its
# native Qt of the same version.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake)

# Qt looks for its plug-ins where an installed armhf Qt keeps them; the
# emulator tells the target's programs where the unpacked ones are.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${cross_libc}
    -E QT_PLUGIN_PATH=${CORVANA_ARM_SYSROOT}/usr/lib/arm-linux-gnueabihf/qt6/plugins)
