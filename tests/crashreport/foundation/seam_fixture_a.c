// A unit whose line table ends where the next unit's begins, on the same line number.
#line 7
int vel_seam_first(int x) { return x * 3 + 1; }
