# Run by `cmake --install` after the Python package's files are in place:
# writes INSTALLER and RECORD of its distribution metadata. RECORD lists
# every installed file of the package relative to the site directory with
# its SHA-256 (urlsafe base64 without padding, as Python's installers write
# it) and size, which lets pip and importlib.metadata see and remove it.
#
# In: KORVA_RECORD_SITE (site directory, absolute or relative to the
# prefix) and KORVA_RECORD_DIST_INFO (name of the .dist-info directory).

if(IS_ABSOLUTE "${KORVA_RECORD_SITE}")
  set(site "$ENV{DESTDIR}${KORVA_RECORD_SITE}")
else()
  set(site "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${KORVA_RECORD_SITE}")
endif()
set(dist_info "${site}/${KORVA_RECORD_DIST_INFO}")
file(WRITE "${dist_info}/INSTALLER" "cmake\n")

# The urlsafe base64 text of the bytes of a hex string, without padding.
function(korva_hex_to_base64url hex out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")
  string(LENGTH "${hex}" len)
  set(text "")
  set(pos 0)
  while(pos LESS len)
    # Up to three bytes (six hex digits) give up to four characters.
    math(EXPR left "${len} - ${pos}")
    if(left GREATER 6)
      set(left 6)
    endif()
    string(SUBSTRING "${hex}" ${pos} ${left} chunk)
    math(EXPR value "0x${chunk}")
    # Pad the chunk on the right to 24 bits.
    math(EXPR shift "(6 - ${left}) * 4")
    math(EXPR value "${value} << ${shift}")
    math(EXPR chars "(${left} * 4 + 5) / 6")
    foreach(i RANGE 0 3)
      if(i LESS chars)
        math(EXPR index "(${value} >> (18 - 6 * ${i})) & 63")
        string(SUBSTRING "${alphabet}" ${index} 1 c)
        string(APPEND text "${c}")
      endif()
    endforeach()
    math(EXPR pos "${pos} + 6")
  endwhile()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE "${site}"
  "${site}/korva/*" "${dist_info}/*")
list(FILTER files EXCLUDE REGEX "__pycache__|/RECORD$")
list(SORT files)
set(record "")
foreach(f ${files})
  file(SHA256 "${site}/${f}" hex)
  korva_hex_to_base64url("${hex}" digest)
  file(SIZE "${site}/${f}" size)
  string(APPEND record "${f},sha256=${digest},${size}\n")
endforeach()
string(APPEND record "${KORVA_RECORD_DIST_INFO}/RECORD,,\n")
file(WRITE "${dist_info}/RECORD" "${record}")
