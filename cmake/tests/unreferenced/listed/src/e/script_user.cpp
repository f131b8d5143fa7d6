// Scripts handed to the interpreter name the function in their text only, which is no use, with
// what looks like a comment, a quote or a brace inside, and with a delimiter of their own.
const char* kScript = R"(scriptedOnly()  # "quoted" { http://host)";
const char* kOther = R"py(
print(scriptedOnly())  /* no comment */ )"
)py";
