// Core layer: runs a function when the scope ends, however it ends (return or exception).
#pragma once

#include <utility>

template <typename Function> class OVScopeExit {
public:
    explicit OVScopeExit(Function function) : myFunction(std::move(function)) {}
    ~OVScopeExit() { myFunction(); }
    OVScopeExit(const OVScopeExit&) = delete;
    OVScopeExit& operator=(const OVScopeExit&) = delete;

private:
    Function myFunction;
};
