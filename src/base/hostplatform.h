#pragma once

namespace tolvan {

// The one place that asks which system this program was built for. Behaviour that differs by
// system, but needs no call that only one system has (which digest tool a command runs, whether
// the desktop has menu entries, where distributions put Wine), branches on this value in
// ordinary code, so both branches are compiled, and kept compiling, on every system. Calls that
// exist on one system only live in the *_linux and *_mac files instead.
enum class HostPlatform { Linux, MacOS };

constexpr HostPlatform hostPlatform()
{
#ifdef __APPLE__
    return HostPlatform::MacOS;
#else
    return HostPlatform::Linux;
#endif
}

} // namespace tolvan
