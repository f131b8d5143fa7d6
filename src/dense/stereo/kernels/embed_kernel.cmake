# Turns one OpenCL C source into a C++ source holding its text, so the kernels are edited as .cl
# files and still ship inside the library. Run with -DINPUT=<file.cl> -DOUTPUT=<file.cpp>
# -DNAME=<identifier>.
file(READ "${INPUT}" text)
set(delimiter "orbcl")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw string delimiter )${delimiter}\"")
endif()
file(WRITE "${OUTPUT}.tmp"
     "// Generated from ${INPUT} at build time; edit the .cl file instead.\n"
     "#include \"dense/stereo/internal/ocl_kernel_sources.h\"\n\n"
     "namespace orb::internal {\n"
     "const std::string_view kOclSource_${NAME} = R\"${delimiter}(${text})${delimiter}\";\n"
     "}  // namespace orb::internal\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
