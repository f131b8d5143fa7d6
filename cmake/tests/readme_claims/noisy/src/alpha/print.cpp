void f() { puts("x"); }
