import vexamoor

fn = vexamoor.function(name="Broken")

@fn.post
def create(body) -> None:
    ...
