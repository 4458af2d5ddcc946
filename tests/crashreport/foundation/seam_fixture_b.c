// The unit right after the first, its code starting where the first one's ends.
#line 7
int vel_seam_second(int x) { return x * 5 + 2; }
