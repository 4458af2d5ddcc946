/* A library that faults while it is being loaded: its constructor runs inside dlopen, where the
   thread holds the C library's loader lock, as a broken plugin's would. */
__attribute__((constructor)) static void FaultWhileLoading(void) {
    volatile int* volatile target = (volatile int*)16;
    *target = 1;
}
