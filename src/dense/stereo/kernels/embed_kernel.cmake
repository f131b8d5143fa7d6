# Turns one OpenCL C source into a C++ source holding its text, so the kernels are edited as .cl
# files and still ship inside the library. Run with -DINPUT=<file.cl> -DOUTPUT=<file.cpp>
# -DNAME=<identifier> -DSOURCE=<the .cl file's path in the checkout, for the comment: the same
# bytes in every checkout, which the compiler cache serves>.
file(READ "${INPUT}" text)
set(delimiter "orbcl")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw string delimiter )${delimiter}\"")
endif()
file(WRITE "${OUTPUT}.tmp"
     "// Generated from ${SOURCE} at build time; edit the .cl file instead.\n"
     "#include \"dense/stereo/internal/ocl_kernel_sources.h\"\n\n"
     "namespace orb::internal {\n"
     "const std::string_view kOclSource_${NAME} = R\"${delimiter}(${text})${delimiter}\";\n"
     "}  // namespace orb::internal\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
