/*
 * Checks Error's identity rules, the messages built by Wrap, Errorf and Join, typed payload lookup
 * through As, and fmt formatting. Equality compares nodes, so EXPECT_EQ on two errors asserts they
 * are the very same error, not that they have equal text.
 */
#include "lib/kit/errors/error.h"

#include <gtest/gtest.h>

namespace zendor::kit::errors {
namespace {

TEST(ErrorTest, AbsentErrorIsFalseAndReadsNil) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Message(), "<nil>");
  EXPECT_TRUE(none.Callers().empty());
}

TEST(ErrorTest, NewOfAnErrorIsTheSameError) {
  Error x = New("x");
  EXPECT_EQ(x.Message(), "x");
  EXPECT_EQ(New(x), x);
  // The text "x" is the same, but New makes a new node, so the result is not equal to x.
  EXPECT_NE(New("x"), x) << "identity, not text";
}

TEST(ErrorTest, WrapChainsPrefixesAndKeepsTheFirstStack) {
  Error boom = Errorf("boom");
  Error loading = Wrapf(boom, "loading");
  Error start = Wrap(loading, "start");
  // Each layer prefixes "prefix: ", so two layers give "start: loading: boom", and Is reaches boom
  // through start, then loading.
  EXPECT_EQ(start.Message(), "start: loading: boom");
  EXPECT_EQ(start.Callers(), boom.Callers());
  EXPECT_TRUE(Is(start, boom));
  // Wrapping no error returns the empty Error, which is false.
  EXPECT_FALSE(Wrap(Error(), "prefix"));
}

TEST(ErrorTest, ErrorfKeepsErrorArgumentsAsCauses) {
  const Error sentinel = New("not found");
  Error err = Errorf("can't read '{}': {}", "/x", sentinel);
  EXPECT_EQ(err.Message(), "can't read '/x': not found");
  EXPECT_TRUE(Is(err, sentinel));
  // Here "not found" is a plain string, not an Error, so nothing is kept as a cause.
  EXPECT_FALSE(Is(Errorf("{}", "not found"), sentinel));
}

TEST(ErrorTest, Join) {
  EXPECT_FALSE(Join({}));
  EXPECT_FALSE(Join({Error(), Error()}));
  Error one = New("one");
  // The one error left after dropping absent ones is returned itself, so the identity check holds.
  EXPECT_EQ(Join({Error(), one}), one);
  Error two = New("two");
  Error joined = Join({one, Error(), two});
  EXPECT_EQ(joined.Message(), "one\ntwo");
  EXPECT_TRUE(Is(joined, one));
  EXPECT_TRUE(Is(joined, two));
}

struct StatusError {
  int code;
  std::string Message() const { return fmt::format("status {}", code); }
};

TEST(ErrorTest, AsFindsTypedValuesThroughWrapping) {
  // Typed gives the message "status 5"; Errorf keeps that error as a cause and Wrap keeps the
  // Errorf error, so As finds the payload two levels down.
  Error err = Wrap(Errorf("request: {}", Typed(StatusError{5})), "poll");
  EXPECT_EQ(err.Message(), "poll: request: status 5");
  const StatusError* status = As<StatusError>(err);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->code, 5);
  // An error with no payload anywhere along its causes gives nullptr.
  EXPECT_EQ(As<StatusError>(New("other")), nullptr);
}

[[gnu::noinline]] Error MadeHere() { return New("here"); }

TEST(ErrorTest, StackStartsAtTheCaller) {
  Error err = MadeHere();
  std::vector<StackFrame> frames = err.StackFrames();
  ASSERT_FALSE(frames.empty());
  EXPECT_NE(frames.front().function.find("MadeHere"), std::string::npos) << err.ErrorStack();
  EXPECT_LE(frames.size(), 50u);
}

TEST(ErrorTest, FormatsAsItsMessage) {
  EXPECT_EQ(fmt::format("[{}]", New("x")), "[x]");
}

}  // namespace
}  // namespace zendor::kit::errors
