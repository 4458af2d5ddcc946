#pragma once
// What start-up ties together between the message windows and the catching side: the freeze
// watch's ping on the main thread's window, held threads waiting in their message fetch, the
// events' holding calls, and the queue a reporting thread pumps while it waits.
namespace txdv::vel {

// Puts the links in (pointers only: nothing runs, no window is made).
void InstallCatchingLinks();

} // namespace txdv::vel
