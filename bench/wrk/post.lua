-- Posts the form body held in the file named after "--" on wrk's command line:
--   wrk -s post.lua URL -- BODY_FILE
-- The body is read once per thread, before wrk builds its request.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"

function init(args)
  local file = assert(io.open(args[1], "rb"))
  wrk.body = file:read("*a")
  file:close()
end
