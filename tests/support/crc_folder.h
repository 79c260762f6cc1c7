// A test that runs crc on a file in a folder of its own, removed again after the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "run_crc.h"

class CrcFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = make_folder();
        file = folder + "/data.bin";
    }
    void TearDown() override
    {
        remove_folder(folder);
    }

    std::string folder;
    std::string file;
};
