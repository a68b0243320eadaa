// the view lands here
