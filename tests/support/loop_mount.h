// A local file system of one type (xfs, btrfs, vfat, f2fs), made by its mkfs tool in a sparse
// image in a test's folder and loop-mounted there for as long as it lives. Whether the kernel
// has the type is asked only after it has had the chance to load it: a modular kernel lists a
// file system in /proc/filesystems only once its module is loaded, which modprobe or the mount
// itself does.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "run_crc.h"

class loop_mount {
public:
    enum class state {
        mounted,
        no_such_file_system, // the kernel has it neither built in nor as a module it can load
        no_tool,             // mkfs.TYPE is not installed
        failed,              // why() says what went wrong
    };

    // Makes and mounts a file system of `type` on `folder`/`type`, with its image beside it.
    loop_mount(const std::string& folder, const std::string& type)
        : type_(type), at_(folder + "/" + type)
    {
        const bool known = kernel_has(type) || (load(type) && kernel_has(type));
        const std::string image = folder + "/" + type + ".img";
        // The smallest size every one of the file systems' tools accepts.
        write_file(image, "");
        if (::truncate(image.c_str(), off_t{320} << 20) != 0 || ::mkdir(at_.c_str(), 0755) != 0) {
            fail("cannot make " + image + " and " + at_);
            return;
        }
        const run_result made =
            run_program({"mkfs." + type}, {type == "vfat" ? "-v" : "-f", image});
        if (made.status == 127) {
            state_ = known ? state::no_tool : state::no_such_file_system;
            return;
        }
        if (made.status != 0) {
            fail("mkfs." + type + ": " + made.out + made.err);
            return;
        }
        const run_result mount = run_program({"mount"}, {"-o", "loop", image, at_});
        if (mount.status == 0) {
            state_ = state::mounted;
        } else if (!kernel_has(type)) {
            state_ = state::no_such_file_system;
        } else {
            fail("mount: " + mount.err);
        }
    }
    loop_mount(const loop_mount&) = delete;
    loop_mount& operator=(const loop_mount&) = delete;
    ~loop_mount()
    {
        if (state_ == state::mounted) {
            ::umount2(at_.c_str(), MNT_DETACH);
        }
    }

    state result() const
    {
        return state_;
    }
    // Returns why the file system is not mounted, in words for a skip or a failure.
    std::string why() const
    {
        switch (state_) {
        case state::mounted: return "";
        case state::no_such_file_system:
            return "this kernel has no " + type_ + ", built in or as a module";
        case state::no_tool:
            return "mkfs." + type_ + " is not installed (scripts/setup --ci installs it)";
        case state::failed: break;
        }
        return failure_;
    }
    // Returns the path of `name` on the mounted file system.
    std::string path(const std::string& name) const
    {
        return at_ + "/" + name;
    }

private:
    // Returns whether the running kernel lists file systems of `type` now.
    static bool kernel_has(const std::string& type)
    {
        std::ifstream known("/proc/filesystems");
        for (std::string line; std::getline(known, line);) {
            if (line.size() > type.size() && line.ends_with("\t" + type)) {
                return true;
            }
        }
        return false;
    }
    // Asks modprobe to load the module for `type`; true when it says it did.
    static bool load(const std::string& type)
    {
        return run_program({"modprobe"}, {"-q", type}).status == 0;
    }
    void fail(const std::string& why)
    {
        state_ = state::failed;
        failure_ = why;
    }

    std::string type_;
    std::string at_;
    state state_ = state::failed;
    std::string failure_;
};
