// Names parameterised test cases by their name field.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct CaseName {
    template <class P> std::string operator()(const ::testing::TestParamInfo<P> &p) const { return p.param.name; }
};
