#pragma once
// Optimised functions for the analyser tests: a switch with a jump table, a throw, tail calls.
namespace txdv::vel::testing {

int SampleSink(int v);
int SampleOther(int v);
int SampleSwitch(int x);
void SampleThrow(int x);
int SampleTail(int x);

} // namespace txdv::vel::testing
