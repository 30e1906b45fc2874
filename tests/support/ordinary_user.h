#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <initializer_list>

namespace tavrik::test {

// Makes the calling thread meet file permissions as a user without privileges does, while it
// lives: the given capabilities leave its effective set (by default root's overrides of the
// permission bits), so that a file of mode 000 cannot be read and one of 0444 not written,
// also where the tests run as root. A thread started meanwhile inherits the set. The
// permitted set stays, and the destructor puts the effective set back. For a user without
// privileges nothing changes. ok() is false where the set cannot be changed (the caller skips).
class OrdinaryUser final {
public:
    explicit OrdinaryUser(std::initializer_list<int> dropped = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        if (!get(saved_)) return;
        __user_cap_data_struct data[2] = {saved_[0], saved_[1]};
        for (const int cap : dropped) data[cap / 32].effective &= ~(1u << (cap % 32));
        ok_ = set(data);
    }
    ~OrdinaryUser() {
        if (ok_) set(saved_);
    }
    OrdinaryUser(const OrdinaryUser&) = delete;
    OrdinaryUser& operator=(const OrdinaryUser&) = delete;

    bool ok() const { return ok_; }

private:
    static bool get(__user_cap_data_struct (&data)[2]) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return ::syscall(SYS_capget, &header, data) == 0;
    }
    static bool set(__user_cap_data_struct (&data)[2]) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return ::syscall(SYS_capset, &header, data) == 0;
    }

    __user_cap_data_struct saved_[2] = {};
    bool ok_ = false;
};

}  // namespace tavrik::test
