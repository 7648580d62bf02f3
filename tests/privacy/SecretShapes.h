#pragma once

#include <algorithm>
#include <string>
#include <vector>

// Secrets as people show them on screen, each exactly as typed and as text recognition or a terminal
// hands it back (a prefix misread, an underscore read as a space, a line wrapped, a name cut off), and
// texts that merely look like secrets. Shared by the redaction table test, the rendered-screen test and
// the detection benchmark. Every key here is made up in its vendor's published shape.
namespace tavorin::secretshapes {

struct SecretShape {
    const char* kind;
    std::string line;           // as typed
    std::string secret;         // the part of `line` that must not survive
    std::string garbledLine;    // as recognition or a wrapped terminal returns it
    std::string garbledSecret;  // the part of `garbledLine` that must not survive (empty: `secret`)
    const std::string& secretOfGarbled() const { return garbledSecret.empty() ? secret : garbledSecret; }
};

struct LookAlike {
    const char* kind;
    std::string line;
};

inline const std::vector<SecretShape>& secretShapes() {
    static const std::vector<SecretShape> shapes = {
        {"stripe key in env", "export STRIPE_KEY=sk_live_51Hx9kQ2eZvKYlo2C8dF3gH7jK", "51Hx9kQ2eZvKYlo2C8dF3gH7jK",
         "export STRIPE_KEY=sk_ live 51Hx9kQ2eZvKYlo2C8dF3gH7jK", ""},
        {"stripe key, name hidden", "sk_live_51Hx9kQ2eZvKYlo2C8dF3gH7jK", "51Hx9kQ2eZvKYlo2C8dF3gH7jK",
         "$ echo 3k_Live 51Hx9kQ2eZvKY1o2C8dF3gH7jK", "51Hx9kQ2eZvKY1o2C8dF3gH7jK"},
        {"stripe restricted key", "rk_live_51Jq8PzR4tYv0WmXc3Nb", "51Jq8PzR4tYv0WmXc3Nb", "rk_1ive_51Jq8PzR4tYv0WmXc3Nb",
         ""},
        {"stripe webhook secret", "STRIPE_WEBHOOK_SECRET=whsec_8f3KdP2qLx9mZ7vB4nT1cR6yW0sJ",
         "8f3KdP2qLx9mZ7vB4nT1cR6yW0sJ", "whsec 8f3KdP2qLx9mZ7vB4nT1cR6yW0sJ", ""},
        {"openai project key", "OPENAI_API_KEY=sk-proj-4f9Qm2Lx7Zr8Tv1Ke3Wb6Yn0Pd5", "4f9Qm2Lx7Zr8Tv1Ke3Wb6Yn0Pd5",
         "5k-proj-4f9Qm2Lx7Zr8Tv1Ke3Wb6Yn0Pd5", ""},
        {"anthropic key", "sk-ant-api03-Xq7Lm2Vt9RbWc4Ns8KdYh3Jf6Gp1Zr5Ta0", "Xq7Lm2Vt9RbWc4Ns8KdYh3Jf6Gp1Zr5Ta0",
         "sk-ant-api03-\nXq7Lm2Vt9RbWc4Ns8KdYh3Jf6Gp1Zr5Ta0", ""},
        {"github token, line split after the name", "GITHUB_TOKEN=ghp_R2d2C3poBB8xYzW9kLm4Np7Qr1St5Uv0Wx",
         "R2d2C3poBB8xYzW9kLm4Np7Qr1St5Uv0Wx", "GITHUB_TOKE!\nhp_R2d2C3poBB8xYzW9kLm4Np7Qr1St5Uv0Wx", ""},
        {"github token in code", "token = \"ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8\"",
         "A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8", "ghp AIb2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8",
         "AIb2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8"},
        {"github fine-grained token", "github_pat_11ABCDEFG0abcdEFGHijklMN_opqrstUVWXyz0123456789",
         "11ABCDEFG0abcdEFGHijklMN_opqrstUVWXyz0123456789",
         "github pat 11ABCDEFG0abcdEFGHijklMN_opqrstUVWXyz0123456789", ""},
        {"aws key id", "aws_access_key_id = AKIAIOSFODNN7EXAMPLE", "AKIAIOSFODNN7EXAMPLE",
         "aws_access_key_id = AKTAIOSFODNN7EXAMPLE", "AKTAIOSFODNN7EXAMPLE"},
        {"aws temporary key id", "ASIAY34FZKBOKMUTVV7A", "ASIAY34FZKBOKMUTVV7A", "A5IAY34FZKBOKMUTVV7A",
         "A5IAY34FZKBOKMUTVV7A"},
        {"aws secret key in env", "AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
         "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "AWS_SECRET_ACCESS_KEY=\nwJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
         ""},
        {"aws secret key in ini", "aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
         "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
         "aws_secret_access_key = wJalrXUtnFEMI/K7MDENG\n/bPxRfiCYEXAMPLEKEY",
         "wJalrXUtnFEMI/K7MDENG\n/bPxRfiCYEXAMPLEKEY"},
        {"aws secret key in sts json", "\"SecretAccessKey\": \"9drTJvcXLB89EXAMPLELB8923FB892xMFI\",",
         "9drTJvcXLB89EXAMPLELB8923FB892xMFI", "\"SecretAccessKey\n\"QdrTJvcXLB8SEXAMPLELB8923FB892xMFI\" ,",
         "QdrTJvcXLB8SEXAMPLELB8923FB892xMFI"},
        {"aws session token in sts json", "\"SessionToken\": \"FwoGZXIvYXdzEBYaDHqa0AP1Xf3kLm9Qr2St4Uv6Wx8Yz0Ab\"",
         "FwoGZXIvYXdzEBYaDHqa0AP1Xf3kLm9Qr2St4Uv6Wx8Yz0Ab",
         "\"SessionToken\n: \"FwoGZXIvYXdzEBYaDHqaQAP1Xf3kLm9Qr2St4Uv6Wx8YZ0Ab\"",
         "FwoGZXIvYXdzEBYaDHqaQAP1Xf3kLm9Qr2St4Uv6Wx8YZ0Ab"},
        {"service account private key with escaped line ends",
         "\"private_key\": \"-----BEGIN PRIVATE KEY-----\\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7\\n-----END "
         "PRIVATE KEY-----\\n\",",
         "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7",
         "\"private_key\": \"-----BEGIN PRIVATE KE\nY-----\\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7\\n",
         ""},
        {"pem block wrapped by the terminal",
         "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gun\n-----END RSA "
         "PRIVATE KEY-----",
         "MIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gun",
         "-----BEGIN RSA PRIVATE KE\nY-----\nMIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gun\n----END "
         "RSA PRIVATE KEY-----",
         ""},
        {"password in https address", "https://admin:Tr0ub4dor&3x@intranet.example.com/login", "Tr0ub4dor&3x",
         "https: //admin: TrOub4dor&3x@intranet .example.com/login", "TrOub4dor&3x"},
        {"password in postgres address", "DATABASE_URL=postgres://app:s3cr3t-Pa55w0rd@db.internal:5432/prod",
         "s3cr3t-Pa55w0rd", "DATABASE_URL=postgres : //app: s3cr3t-Pa55wOrd@db. internal :5432/prod", "s3cr3t-Pa55wOrd"},
        {"password with a hyphen", "password: hunter2-Wobblefrump", "hunter2-Wobblefrump",
         "Password : hunter2-Wobblefrump", ""},
        {"password repeated word", "password: hunter2hunter2", "hunter2hunter2", "passw0rd: hunter2hunter2", ""},
        {"password of a word", "DB_PASSWORD=changeme", "changeme", "DB_PASSW0RD = changeme", ""},
        {"pgpassword", "PGPASSWORD=Xk9#mQ2!vL7z psql -h db.internal", "Xk9#mQ2!vL7z",
         "PGPASSW0RD=Xk9#mQ2!vL7z psql -h db.internal", ""},
        {"mysql password glued to -p", "mysql -u root -pS3cretP@ss shop", "S3cretP@ss", "mysq1 -u root -pS3cretP@ss shop",
         ""},
        {"password option with =", "app --password=Zq8!rT4#wE6 --verbose", "Zq8!rT4#wE6",
         "app --passw0rd=Zq8!rT4#wE6 --verbose", ""},
        {"password option with a space", "app --password Zq8rT4wE6Lm2", "Zq8rT4wE6Lm2", "app \u2014password Zq8rT4wE6Lm2",
         ""},
        {"npmrc auth token", "//registry.npmjs.org/:_authToken=npm_R2d2C3poBB8xYzW9kLm4Np7Qr1St5Uv0WxYz",
         "R2d2C3poBB8xYzW9kLm4Np7Qr1St5Uv0WxYz", "//registry.npmjs.org/:_authT0ken=npm R2d2C3poBB8xYzW9kLm4Np7Qr1St5Uv0WxYz",
         ""},
        {"docker auths", "{\"auths\":{\"https://index.docker.io/v1/\":{\"auth\":\"dXNlcjpwYXNzd29yZDEyMw==\"}}}",
         "dXNlcjpwYXNzd29yZDEyMw==", "\"auth\" : \"dXNlcjpwYXNzd29yZDEy Mw==\"", "dXNlcjpwYXNzd29yZDEy"},
        {"bearer token", "Authorization: Bearer 8f3KdP2qLx9mZ7vB4nT1cR6yW0sJ", "8f3KdP2qLx9mZ7vB4nT1cR6yW0sJ",
         "Authorizati0n: Bearer 8f3KdP2qLx9mZ7vB4nT1cR6yW0sJ", ""},
        {"basic credentials", "Authorization: Basic YWxhZGRpbjpvcGVuc2VzYW1l", "YWxhZGRpbjpvcGVuc2VzYW1l",
         "Authorization: Basic YWxhZGRpbjpvcGVu\nc2VzYW1l", "YWxhZGRpbjpvcGVu\nc2VzYW1l"},
        {"api key header", "curl -H \"X-API-Key: 4f9Qm2Lx7Zr8Tv1Ke3Wb\" https://api.example.com", "4f9Qm2Lx7Zr8Tv1Ke3Wb",
         "curl -H \"X-APl-Key: 4f9Qm2Lx7Zr8Tv1Ke3Wb\" https://api.example.com", ""},
        {"slack app token", "xapp-1-A0123BCDEFG-1234567890123-abcdef0123456789abcdef0123456789",
         "A0123BCDEFG-1234567890123-abcdef0123456789abcdef0123456789",
         "xapp - 1 - A0123BCDEFG-1234567890123-abcdef0123456789abcdef0123456789", ""},
        {"slack webhook", "https://hooks.slack.com/services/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",
         "Xk4Lm9Qr2St5Uv8Wx1Yz3Ab6", "https://hooks.slack.com/services/T024BE7LD/B01J4KQ7N2F/\nXk4Lm9Qr2St5Uv8Wx1Yz3Ab6",
         ""},
        {"slack bot token", "SLACK_BOT_TOKEN=xoxb-2847193650-5830174629-Kf8Wq3Lz7Rt2Vb9Nm4",
         "2847193650-5830174629-Kf8Wq3Lz7Rt2Vb9Nm4", "x0xb-2847193650-5830174629-Kf8Wq3Lz7Rt2Vb9Nm4", ""},
        {"gitlab token", "glpat-Xq7Lm2Vt9RbWc4Ns8KdY", "Xq7Lm2Vt9RbWc4Ns8KdY", "g1pat-Xq7Lm2Vt9RbWc4Ns8KdY", ""},
        {"hugging face token", "HF_TOKEN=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", "qXwRtYuIoPaSdFgHjKlZxCvBnMqWeRtYzU",
         "hf qXwRtYuIoPaSdFgHjKlZxCvBnMqWeRtYzU", ""},
        {"google oauth token", "ya29.a0AfH6SMBx7Lm2Vt9RbWc4Ns8KdYh3Jf6Gp1Zr5Ta0", "a0AfH6SMBx7Lm2Vt9RbWc4Ns8KdYh3Jf6Gp1Zr5Ta0",
         "ya29. a0AfH6SMBx7Lm2Vt9RbWc4Ns8KdYh3Jf6Gp1Zr5Ta0", ""},
        {"sendgrid key", "SG.Xq7Lm2Vt9RbWc4Ns8KdYh3.Jf6Gp1Zr5Ta0Wx8Yz2Ab4Cd6Ef8Gh0",
         "Xq7Lm2Vt9RbWc4Ns8KdYh3.Jf6Gp1Zr5Ta0Wx8Yz2Ab4Cd6Ef8Gh0", "SG. Xq7Lm2Vt9RbWc4Ns8KdYh3 .Jf6Gp1Zr5Ta0Wx8Yz2Ab4Cd6Ef8Gh0",
         "Xq7Lm2Vt9RbWc4Ns8KdYh3"},
        {"azure account key",
         "DefaultEndpointsProtocol=https;AccountName=acme;AccountKey=Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq"
         "/K1SZFPTOtr/KBHBeksoGMGw==;EndpointSuffix=core.windows.net",
         "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==",
         "AccountKey = Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==;", ""},
        {"card number spaced", "Card: 4539 1488 0343 6467 exp 09/27", "4539 1488 0343 6467", "Card: 4539-1488-0343-6467",
         "4539-1488-0343-6467"},
        {"card number plain", "cc=5555555555554444", "5555555555554444", "5555 5555 5555 4444 ok", "5555 5555 5555 4444"},
        {"amex number", "Amex 3782 822463 10005", "3782 822463 10005", "378282246310005", "378282246310005"},
        {"google api key", "GOOGLE_MAPS=AIzaSyD-9tSrke72PouQMnMX7aF0bK3cL5dE8gH", "SyD-9tSrke72PouQMnMX7aF0bK3cL5dE8gH",
         "AlzaSyD-9tSrke72PouQMnMX7aF0bK3cL5dE8gH", ""},
        {"json web token",
         "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U",
         "dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U",
         "eyJhbGciOiJIUzI1NiJ9 .eyJzdWIiOiIxMjM0In0. dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U", ""},
        {"polar token", "polar_pat_Tk9xQw2Lm4Rz7Vb1Nc", "Tk9xQw2Lm4Rz7Vb1Nc", "po1ar_pat_Tk9xQw2Lm4Rz7Vb1Nc", ""},
        {"resend key", "RESEND_API_KEY=re_123456789abcdefGHIJklmn", "123456789abcdefGHIJklmn",
         "re 123456789abcdefGHIJklmn", ""},
        {"password alone below its label", "password: c0rrectH0rseBattery", "c0rrectH0rseBattery",
         "password:\nc0rrectH0rseBattery", ""},
        {"django secret key", "SECRET_KEY = 'django-insecure-7h$k2@p9!x3m#q8v&z1w'", "django-insecure-7h$k2@p9!x3m#q8v&z1w",
         "SECRET_KEY = 'django-insecure-7h$k2@p9!x3m#q8v&z1w", ""},
        {"oauth client secret", "client_secret: 7Xq2LmN9pRt4Vw8YzAlcB3", "7Xq2LmN9pRt4Vw8YzAlcB3",
         "c1ient_secret: 7Xq2LmN9pRt4Vw8YzAlcB3", ""},
        {"hexadecimal api key", "API_KEY=d41d8cd98f00b204e9800998ecf8427e", "d41d8cd98f00b204e9800998ecf8427e",
         "API KEY=d41d8cd98f00b204e9800998ecf8427e", ""},
        {"access token in json", "\"access_token\": \"EAACEdEose0cBA7Lm2Vt9RbWc4Ns8KdY\"", "EAACEdEose0cBA7Lm2Vt9RbWc4Ns8KdY",
         "\"access_token\":\"EAACEdEose0cBA7Lm2Vt9RbWc4Ns8KdY\"", ""},
    };
    return shapes;
}

inline const std::vector<LookAlike>& lookAlikes() {
    static const std::vector<LookAlike> texts = {
        {"git hash", "commit 4f9c2b1e0d7a3c5b8e6f1a2d9c0b7e4f3a2d1c0b"},
        {"git hash as recognition read it", "commit 4f9c2ble6d7a3c5b8e6f1a2d9cOb7e4F3a2d1cOb"},
        {"short git hash", "git checkout d5ddf3c"},
        {"merge line", "Merge: 654cac9 08280c9"},
        {"uuid after id", "id: 123e4567-e89b-12d3-a456-426614174000"},
        {"uuid in a log", "request-id 550e8400-e29b-41d4-a716-446655440000 done"},
        {"sha256 digest", "sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"file path", "/home/anna/.ssh/id_ed25519.pub"},
        {"working directory", "PWD=/home/anna/projects/tavorin"},
        {"old working directory", "OLDPWD=/tmp"},
        {"password label without value", "password:"},
        {"password of stars", "Password: ********"},
        {"password of dots", "password = \"\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\""},
        {"snake_case re_ method", "def re_index(self):"},
        {"snake_case re_ call", "    self.re_index_all_documents_now()"},
        {"region in capitals", "region = ASIAPACIFICSOUTHEAST"},
        {"sk- command-line flag", "python train.py --sk-learn-compat-mode"},
        {"token count", "max_tokens: 4096"},
        {"tokenizer name", "tokenizer: bert-base-uncased"},
        {"primary key column", "primary_key: id"},
        {"key event", "\"key\": \"Enter\""},
        {"author", "author: Anna Schmidt"},
        {"keyboard layout", "keyboard: us-intl"},
        {"password file path", "password_file: /etc/app/secret.txt"},
        {"password from a variable", "password: ${DB_PASSWORD}"},
        {"token from a template", "token: ${{ secrets.GITHUB_TOKEN }}"},
        {"api key from the environment", "api_key = os.environ[\"API_KEY\"]"},
        {"password from a prompt", "password = getpass.getpass()"},
        {"long number failing luhn", "Order 4000123412341235 shipped"},
        {"grouped number without an issuer", "Ref 1234 5678 9012 3456"},
        {"phone number", "Call +49 30 123456789 today"},
        {"secret in prose", "The secret to good coffee is patience."},
        {"password question", "Forgot your password? Reset it here."},
        {"address with auth in its path", "See https://docs.example.com/auth/token-refresh for details"},
        {"monkey", "monkey: banana"},
        {"auth switch", "auth: true"},
        {"bearer in prose", "Bearer tokens expire after 3600 seconds."},
        {"path variable", "export PATH=/usr/local/bin:$PATH"},
        {"docker port", "docker run -p 8080:80 nginx"},
        {"mkdir -p", "mkdir -p build/release"},
        {"find -print0", "find . -name '*.py' -print0"},
        {"ssh port", "ssh -p 2222 anna@build.example.com"},
        {"search address", "https://example.com/search?q=token+refresh&page=2"},
        {"vendor prefix in prose", "Use the sk_live prefix for production keys"},
        {"key count", "KEY_COUNT=5"},
        {"secretary", "secretary: Anna"},
        {"version and date", "Version 2.4.1 released 2024-12-15"},
        {"prefix explained", "ghp_ tokens start with ghp_ and AKIA starts key ids"},
        {"address without password", "postgres://localhost:5432/app"},
        {"password rule", "Password must be at least 12 characters."},
        {"empty confirmation", "new_password_confirmation: "},
        {"mysql error", "ERROR 1045 (28000): Access denied for user 'root'@'localhost' (using password: YES)"},
        {"hub download", "hf_hub_download(repo_id=\"bert-base-uncased\")"},
        {"camel case words", "ThisIsAVeryLongCamelCaseIdentifierWithoutAnyDigitsInIt"},
    };
    return texts;
}

inline std::string withoutWhiteSpace(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\n' && c != '\t') out.push_back(c);
    return out;
}

// Both sides of a comparison with text read back from a picture, folded over the confusions recognition
// makes (case, O/0, I/l/1, S/5).
inline std::string foldedForReadBack(const std::string& s) {
    std::string out;
    for (char c : s) {
        char f = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (f == 'o') f = '0';
        if (f == 'i' || f == 'l' || f == '|' || f == '!') f = '1';
        if (f == 's' || f == '$') f = '5';
        out.push_back(f);
    }
    return out;
}

// Whether a piece of `secret` (eight characters, or the whole when shorter, white space ignored on both
// sides) that `besides` does not show can still be read in `text`.
inline bool leaksBeyond(const std::string& text, const std::string& secret, const std::string& besides) {
    const std::string t = withoutWhiteSpace(text), s = withoutWhiteSpace(secret), b = withoutWhiteSpace(besides);
    const std::size_t k = std::min<std::size_t>(8, s.size());
    for (std::size_t i = 0; i + k <= s.size(); ++i) {
        const std::string piece = s.substr(i, k);
        if (t.find(piece) != std::string::npos && b.find(piece) == std::string::npos) return true;
    }
    return false;
}

// Whether any piece of `secret` can still be read in `text`.
inline bool leaks(const std::string& text, const std::string& secret) { return leaksBeyond(text, secret, ""); }

// `leaks` for text read back from a picture, so that a secret read back with an O for a 0 still counts as
// read.
inline bool leaksWhenReadBack(const std::string& text, const std::string& secret) {
    return leaks(foldedForReadBack(text), foldedForReadBack(secret));
}

// `leaksWhenReadBack` on a screen that shows more than the secret: a piece that the rest of the screen
// (`shownBesides`, its text as typed without its secrets) shows as well gives nothing away, as the word
// "password" on one line does not give away a password "s3cr3t-Pa55w0rd" on another.
inline bool leaksWhenReadBack(const std::string& text, const std::string& secret, const std::string& shownBesides) {
    return leaksBeyond(foldedForReadBack(text), foldedForReadBack(secret), foldedForReadBack(shownBesides));
}

}  // namespace tavorin::secretshapes
