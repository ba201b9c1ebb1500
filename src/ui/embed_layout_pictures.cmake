# cmake -DINPUT_DIR=folder -DOUTPUT=file.inc -P embed_layout_pictures.cmake
# Writes every PNG of INPUT_DIR as a table row {"NAME", "HEX BYTES"} (NAME: the file name
# without ".png"), for the layout's picture table.
file(GLOB pictures "${INPUT_DIR}/*.png")
list(SORT pictures)
set(rows "")
foreach(picture ${pictures})
    get_filename_component(name ${picture} NAME_WE)
    file(READ "${picture}" hex HEX)
    string(APPEND rows "{\"${name}\", \"${hex}\"},\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "${rows}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
