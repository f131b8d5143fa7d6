// The one source of the targets that precompile the Qt headers of the interface libraries.
