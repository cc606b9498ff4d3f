#include "common/crypto.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace lumivexora {
namespace {

TEST(Crypto, Base64_MatchesTheStandardVectorsInBothAlphabets) {
  // The last row gives its length because it ends in a NUL byte. Its first three bytes, FB FF BF,
  // split into the six-bit values 62, 63, 62, 63, the two places where the alphabets differ:
  // "+/+/" against "-_-_".
  struct Case {
    std::string data;
    const char* standard;
    const char* url_unpadded;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {std::string("\xFB\xFF\xBF\x00", 4), "+/+/AA==", "-_-_AA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crypto::base64_encode(c.data), c.standard) << c.data;
    EXPECT_EQ(crypto::base64url_encode_unpadded(c.data), c.url_unpadded) << c.data;
  }
}

TEST(Crypto, Sha256_MatchesKnownDigests) {
  EXPECT_EQ(crypto::sha256_hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(crypto::sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A million bytes is exactly 15625 blocks of 64, so the padding needs a block of its own.
  EXPECT_EQ(crypto::sha256_hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Crypto, Sha256Incremental_AnySplitOfTheInputGivesTheOneShotDigest) {
  // Two blocks and a partial one, so pieces end inside a block and on its boundaries.
  std::string message;
  for (int i = 0; i < 150; ++i) message += static_cast<char>('!' + i % 90);
  const std::string expected = crypto::sha256_hex(message);

  for (size_t cut = 0; cut <= message.size(); ++cut) {
    crypto::Sha256 digest;
    digest.update(std::string_view(message).substr(0, cut));
    digest.update(std::string_view(message).substr(cut));
    ASSERT_EQ(digest.final_hex(), expected) << "cut at " << cut;
  }
  crypto::Sha256 bytewise;
  for (const char c : message) bytewise.update(std::string_view(&c, 1));
  EXPECT_EQ(bytewise.final_hex(), expected);
}

TEST(Crypto, Sha256Incremental_StandardVectorsFedInPieces) {
  const struct {
    std::string message;
    size_t piece;
    const char* digest;
  } cases[] = {
      {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 7,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), 4096,
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    crypto::Sha256 digest;
    for (size_t at = 0; at < c.message.size(); at += c.piece) {
      digest.update(std::string_view(c.message).substr(at, c.piece));
    }
    EXPECT_EQ(digest.final_hex(), c.digest) << c.message.substr(0, 8);
  }
}

TEST(Crypto, Sha256Incremental_FinalStartsANewDigestAndMovesKeepTheState) {
  crypto::Sha256 digest;
  digest.update("ab");
  crypto::Sha256 moved = std::move(digest);
  moved.update("c");
  EXPECT_EQ(moved.final_hex(), crypto::sha256_hex("abc"));

  moved.update(std::string_view());
  EXPECT_EQ(moved.final_hex(), crypto::sha256_hex(""));
  moved.update("abc");
  digest = std::move(moved);
  EXPECT_EQ(digest.final_hex(), crypto::sha256_hex("abc"));
}

TEST(Crypto, RandomBytes_FillsAnyLengthWithFreshBytes) {
  // Past 256 bytes the source is asked more than once.
  std::set<std::string> seen;
  for (const size_t length : {size_t{0}, size_t{16}, size_t{256}, size_t{1000}}) {
    const std::string bytes = crypto::random_bytes(length);
    EXPECT_EQ(bytes.size(), length);
    if (length >= 16) {
      EXPECT_TRUE(seen.insert(bytes.substr(length - 16)).second);
    }
  }
}

TEST(Crypto, ConstantTimeEqual_ComparesWholeStrings) {
  // "ab" against "abab" catches a comparison that repeats the shorter string or stops at its end.
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"", "", true},        {"secret", "secret", true}, {"secret", "secreT", false},
      {"secret", "", false}, {"", "secret", false},      {"secret", "secretsecret", false},
      {"ab", "abab", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crypto::constant_time_equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace lumivexora
